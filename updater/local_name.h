// Local file names of downloaded resources: the file, inside its folder, that
// holds the resource a reference names.
//
// Thread: any; a pure function.
#ifndef TALVENNA_UPDATER_LOCAL_NAME_H_
#define TALVENNA_UPDATER_LOCAL_NAME_H_

#include <string>

// The name, extension included, of the file for the object of a parsed
// reference (its path with query and fragment):
//   1. a drive ("X:" as the first two bytes) is dropped;
//   2. the file part is what follows the last "/" or "\", or all of it;
//   3. the name runs to the last "." of the file part, the extension from
//      that "." to the end; without a "." the extension is empty;
//   4. name and extension are each cut to their first 255 bytes;
//   5. an empty name becomes "index", an empty extension ".html".
// Bytes that a browser would read as URL syntax when the local path stands
// in a page ("%", "?", "#") and bytes that file systems commonly refuse
// ("<", ">", ":", """, "|", "*", "\", 0x00-0x1F, 0x7F) then become "_",
// byte for byte. The file part ".." (reachable only after a "?") gives
// "index.", like ".". So the result is never empty, ".", or "..", and
// never holds a "/": the file lands directly inside its folder. It can be
// longer than a file system allows (up to 510 bytes); such a download then
// fails when its file is created.
std::string LocalFileName(const std::string& object);

#endif  // TALVENNA_UPDATER_LOCAL_NAME_H_
