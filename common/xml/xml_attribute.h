// The attributes of the element being started, as the parser hands them to a content handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct XmlAttribute {
    std::u16string name;  // local name: "lang" for xml:lang
    std::u16string value;
};

// Owned by the parser and valid only during StartElement. The records are reused from element
// to element: the array only grows, and only the first Count() records belong to the element.
class XmlAttributeList {
  public:
    size_t Count() const { return count_; }
    // Any stored record, also one beyond Count(); an index outside the array throws
    // std::invalid_argument.
    const XmlAttribute& At(size_t index) const;
    size_t Capacity() const { return records_.size(); }

    // The parser's side: start a new element, then add its attributes in order.
    void Clear() { count_ = 0; }
    void Add(std::u16string_view name, std::u16string_view value);

  private:
    size_t count_ = 0;
    std::vector<XmlAttribute> records_;
};
