/*
 * Creates a directory path one level at a time, from the top down, so that every MakeDirectory
 * call already has an existing parent.
 */
#include "common/directory_path.h"

#include "base/program_exception.h"
#include "base/string_tokenizer.h"
#include "base/text.h"
#include "platform/filesystem.h"
#include "platform/platform.h"

void CreateDirectoryPath(const std::u16string& path) {
    StringTokenizer tokens(path);
    if (tokens.Count() == 0)
        return;

    std::u16string built;
    size_t first = 0;
    // Tokens are joined with backslashes. When the path has a drive or server prefix, the first
    // token starts the built path but is never passed to MakeDirectory; tokens C:, a and b make
    // C:\a and then C:\a\b.
    if (path.size() >= 2) {
        if (path[1] == u':') {
            built = tokens.Token(0);
            first = 1;
        } else if (path[0] == u'\\' && path[1] == u'\\') {
            built = u"\\\\" + tokens.Token(0);
            first = 1;
        }
    }
    for (size_t i = first; i < tokens.Count(); ++i) {
        if (!built.empty())
            built += u'\\';
        built += tokens.Token(i);
        uint32_t error = platform::Get().files->MakeDirectory(built);
        // A directory that already exists counts as success, so calling this again with the same
        // path does nothing.
        if (error != platform::kErrorSuccess && error != platform::kErrorAlreadyExists) {
            throw ProgramException(u"[" + text::DecimalU(error) + u"]Unable to create directory(" +
                                   built + u").");
        }
    }
}
