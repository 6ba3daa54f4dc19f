// The resource localizer: downloads what a text refers to in its
// double-quoted background="…", src="…" and href="…" values and rewrites
// each reference to the local copy, in time about linear in the length of
// the text and the number of references (updater/piece_window.h).
//
// Thread: any; blocks for the downloads. `policy` is only read, and its
// cancel flag may be set from another thread meanwhile; it is looked at
// between references and while the rewrites are applied, not only during a
// transfer.
//
// Failure: never throws. A failure is the first one met: the fetcher's
// ("<address>: <reason>", DownloadFile in updater/fetcher.h), or the
// reference that does not parse; the text keeps what was rewritten before
// it. A pass that sees the cancel flag set returns Failure::Cancelled() at
// once and leaves `text` as the pass found it.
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
// 1 on (an attribute at the very start of the text is not seen). Attribute
// names are matched exactly and case-sensitively, also as the tail of a
// longer name (lowsrc="…"). Each reference becomes its local path
// (FetchResource), and every occurrence of it in the text is rewritten at
// once, so the same address is fetched once per pass. Stops at the first
// reference that fails, leaving it and the later ones as they stand; an
// unterminated value ends the pass successfully. A folder with an empty path
// fails at the first reference.
Failure LocalizeAttribute(const FetchPolicy& policy, const std::string& prefix,
                          const std::string& suffix, std::string& text,
                          SetWriter::Folder& folder);

// Fetches the resource `url` into `folder` and sets `local_path` to the
// copy's path: the folder's path, "/" and the local name of
// updater/local_name.h. Resources always come over plain HTTP from port 80,
// whatever scheme or port `url` names; one without a server (mailto:) needs
// no download. URLs whose local names agree share the
// file, the later download replacing the earlier copy; anything else of
// that name (a link of either kind) fails the download and stays as it was.
// A `url` that begins with the folder's path and "/" is a local path this
// localizer wrote: no failure, with `local_path` set to it, nothing fetched.
// A `url` that does not parse fails and leaves `local_path` unchanged; a
// failed download still sets it.
Failure FetchResource(const FetchPolicy& policy, const std::string& url,
                      SetWriter::Folder& folder, std::string& local_path);

#endif  // TALVENNA_UPDATER_LOCALIZER_H_
