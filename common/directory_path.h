// Creating a folder together with every folder above it.
#pragma once

#include <string>

// Makes sure every directory of `path` exists. A drive ("C:") or a server ("\\srv") is never
// created. Throws ProgramException "[<error>]Unable to create directory(<path so far>)." when a
// directory cannot be created for any reason other than already existing.
void CreateDirectoryPath(const std::u16string& path);
