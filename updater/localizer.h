// The resource localizer: downloads what a text refers to in its
// double-quoted background="…", src="…" and href="…" values and rewrites
// each reference to the local copy.
//
// A reference becomes the folder, "/" and the local file name of
// updater/local_name.h; every occurrence of it in the text is rewritten at
// once, so the same address is fetched once per pass. A reference that
// begins with the folder and "/" is taken for a local path that this
// localizer wrote, whole or as the start of a longer reference that the
// rewritten one began ("http://h/" inside "http://h/news/1.html"): it maps
// to itself without a download, whatever follows the folder. Resources
// always come over plain HTTP from port 80, whatever scheme or port the
// reference named; a reference without a server (mailto:) is rewritten
// without a download. References whose local names agree share the file,
// the later download replacing the earlier copy; anything else that has
// the name (a link of either kind) fails the download and stays as it was
// (updater/fetcher.h). Attribute names are matched exactly and
// case-sensitively, also as the tail of a longer name (lowsrc="…").
//
// Failure: never throws. A failure leaves the text with what was rewritten
// before the failing reference, and is the first one met: the fetcher's
// ("<address>: <reason>", DownloadFile in updater/fetcher.h), or the
// reference that does not parse.
//
// Cancelling: the policy's cancel flag is looked at between references and
// while the rewrites are applied, not only during a transfer. A pass that
// sees it set returns Failure::Cancelled() at once and leaves `text` as the
// pass found it.
//
// Time: about linear in the length of the text and the number of
// references with the one-byte suffix of the passes (updater/piece_window.h).
//
// Thread: any; blocks for the downloads. `policy` is only read, and
// the cancel flag may be set from another thread meanwhile.
#ifndef TALVENNA_UPDATER_LOCALIZER_H_
#define TALVENNA_UPDATER_LOCALIZER_H_

#include <string>

#include "platform/failure.h"
#include "updater/fetcher.h"
#include "updater/set_writer.h"

// Runs the background, src and href passes over `text` into `folder`, a
// folder of the set being written (updater/set_writer.h), every pass also
// after an earlier one failed. No failure when every reference was fetched
// (or needed no download) and rewritten. The folder's path is what the text
// gets; the files are made through the folder's handle, never through a
// link.
Failure LocalizeResources(const FetchPolicy& policy, std::string& text,
                          SetWriter::Folder& folder);

// One pass: the values between `prefix` and the next `suffix`, from index
// 1 on (an attribute at the very start of the text is not seen). Stops at
// the first reference that fails, leaving it and the later ones as they
// stand; an unterminated value ends the pass successfully. A folder with an
// empty path fails at the first reference.
Failure LocalizeAttribute(const FetchPolicy& policy, const std::string& prefix,
                          const std::string& suffix, std::string& text,
                          SetWriter::Folder& folder);

// Fetches the resource `url` into `folder` and sets `local_path` to the
// copy's path. A `url` that begins with the folder's path and "/" is a
// local path: no failure, with `local_path` set to it, and nothing fetched.
// A `url` that does not parse fails and leaves `local_path` unchanged; a
// failed download still sets it.
Failure FetchResource(const FetchPolicy& policy, const std::string& url,
                      SetWriter::Folder& folder, std::string& local_path);

#endif  // TALVENNA_UPDATER_LOCALIZER_H_
