// Questions about a volume that the device model needs: is it the drive's virtual CD, is it
// read-only. Each takes a volume's rootPath ("E:\\") and looks only at its drive letter.
#pragma once

#include <string>

bool IsCdRomVolume(std::u16string rootPath);
// The file system flags the volume read-only.
bool IsReadOnlyVolume(std::u16string rootPath);
// Creating a new hidden file at the volume's root is refused with access denied.
bool IsWriteProtectedByProbe(std::u16string rootPath);
