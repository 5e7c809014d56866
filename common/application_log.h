// The process-wide text log: one timestamped entry per Write, appended to a per-user file that is
// opened and closed for every entry.
#pragma once

#include <memory>
#include <string>

class ApplicationLog {
  public:
    static void CreateInstance(const std::u16string& folder, const std::u16string& fileName);
    static void DeleteInstance();
    // Appends one entry. Throws only when no instance exists; an entry that cannot be written is
    // dropped.
    static void Write(const std::u16string& message);

  private:
    ApplicationLog(std::u16string folder, std::u16string fileName);
    static ApplicationLog& Instance();
    void Append(const std::u16string& message) const;

    std::u16string folder_;
    std::u16string fileName_;
};
