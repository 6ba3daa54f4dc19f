// The update cycle: one call turns the site's feed and template into a
// page set in one data directory.
//
// Start here to follow a download: UpdateContent empties `dir` (moving
// what it held aside in one rename, platform/dir_ops.h), fetches the feed
// (updater/fetcher.h → platform/http_client.h) into index.xml, takes the
// template address from it when asked (updater/tag_extractor.h), appends
// the presentation query (updater/formats.h), fetches the template into
// temp.html and localizes it once into TempImages (updater/localizer.h).
// Then, for every item of the feed, it puts the picture markup in front of
// the description, localizes the description into the item's folder N and
// writes the page N.html. Every folder, resource and page goes through the
// writer of the set (updater/set_writer.h). Last, when every step
// succeeded, it puts the set on disk (syncfs), has the HTTP cache keep
// what came from the server, and removes index.xml and temp.html, which is
// what makes the set complete (IsCompleteSet in updater/data_dirs.h).
//
// Reach: the feed, the template, every resource and every redirect are
// fetched only from the public network; an address on this machine or in
// a private network fails that step before anything is sent there
// ("<address>: a private address (...)", platform/http_client.h).
//
// Ownership: the cycle reads only `input` and the set on show, and writes
// only inside `dir`, the "<dir>.deleting-XXXXXX" folders beside it that
// DiscardTree uses, and the HTTP cache. The
// stored credentials are offered only to the hosts of the feed address and
// of the template address in use; that list lives for one call.
//
// Links and modes: the path up to `dir` is followed wherever it leads;
// inside `dir` every file and folder is made and opened through the handle
// of its folder without following links (platform/dir_ops.h). So a link met
// as `dir`, a working file, a page, TempImages, an item folder or a
// resource fails that step ("<path or address>: is a link"), and what it
// points to is never touched. Every file is made anew (platform/new_file.h):
// as `dir` starts empty, what has a file's name already was put there while
// the cycle ran, a hard link to a file elsewhere say, and it fails that
// step ("<path or address>: exists already") and stays as it was; only two
// resources of one folder with the same local name share a file, the later
// download replacing the earlier (updater/localizer.h). Folders get mode
// 0755 and files 0644 at most, whatever the umask.
//
// Bounds (updater/limits.h, `input.limits`): the feed and the template may
// hold document_bytes each, a resource resource_bytes, a page page_bytes,
// and each transfer may take transfer_seconds. Everything the cycle writes
// (the directory, TempImages, every item folder, every transfer and every
// page) is taken from one budget of cycle_files files and folders and
// cycle_bytes bytes. A page is never built past its bound: placeholders
// nested through the fill order cost only the counting. The whole cycle
// may take cycle_seconds from its start; past that it ends as a cancelled
// one does (the transfer under way gives up at once, no further download
// starts and no further page is written) and fails with "<dir>: cycle
// over N s".
//
// Failure: never throws. A `dir` that cannot be emptied (it is not a
// directory, a link say, or cannot be moved aside), and one that must not
// be (EmptyingRefusal, updater/data_dirs.h), ends the cycle before
// anything is fetched, and so does a feed or template that cannot be
// fetched or read back, or that is over its bound; a failed localization
// (a resource over its bound or its time included), folder or page write,
// and a page over its bound, make the result false but the remaining pages
// are still written. A spent budget and a passed deadline end the cycle
// at once, and so does memory running out, also after the set is on disk;
// a working file that cannot be removed at the end fails the cycle
// ("<dir>/index.xml: cannot be removed: <reason>"). On false `*err` (err may be
// null) holds the first failure as "<address or path>: <reason>", with "<dir>:
// out of memory" when memory ran out whatever failed before, or exactly
// "cancelled" when `input.cancel` was set; on true it is unchanged. What a
// failed cycle leaves in `dir` is the caller's to delete; it keeps the working
// files, so it never counts as complete. A cycle that fails and goes on to its
// end leaves what it would have left without a set on show; one that stops
// early (cancelled, its budget spent or its time over) may have written
// less. Whatever the cycle allocated or opened
// is released on every path.
//
// Cache: with `input.cache_folder`, every transfer of the cycle may be
// answered from the private HTTP cache there (platform/http_cache.h). The
// feed and the template are asked for at every cycle, whatever their
// answers said of their freshness, so that a change of the site is seen at
// the next download; a resource is asked for unless its entry is fresh
// within `input.cache_fresh_sec`. Only what answers changes: a set built
// from the cache holds the bytes a full download would have written. The
// answers from the server go into the cache at the end of every cycle that is
// not cancelled, once its set is on disk, copied from the set's files: the
// flush that completes a set never waits for the cache's copies, which need
// none (a power cut leaves an entry damaged, never wrong). Then the cycle trims
// the cache. With a set on show (`input.set_on_show`), the set is compared with
// it as it is built and written only from where it differs (SetWriter). When
// every answer came from the cache and the set built is the same as the set on
// show, byte for byte, the cycle ends without completing its set
// (CycleEnd::kUnchanged): it keeps its working files, has written nothing
// else, and is not put on disk, since its caller deletes it and keeps the
// set on show.
//
// Cancelling: once `*input.cancel` is set the cycle starts no further
// download and writes no further page, and returns false; every loop of
// it (reading a document, the walk over the feed's items, filling a page)
// looks at the flag, so it ends within a fraction of a second.
//
// Thread: any; blocks for the downloads. `input` must not change during
// the call, except for the pointee of `cancel`.
#ifndef TALVENNA_UPDATER_UPDATE_CYCLE_H_
#define TALVENNA_UPDATER_UPDATE_CYCLE_H_

#include <atomic>
#include <string>
#include <vector>

#include "updater/cycle_types.h"
#include "updater/fetcher.h"

// The transfer policy of `input`, offering the credentials to `auth_hosts`.
FetchPolicy FetchPolicyOf(const CycleInput& input,
                          std::vector<std::string> auth_hosts);

// True when the feed and the template were fetched, every reference of the
// template and of every item's description was fetched and rewritten, and
// every page was written, into the data directory `dir` (a path without a
// trailing "/"; missing parents are made). `*end` (end may be null) says
// how the cycle ended; on true it is kOk or kUnchanged.
bool UpdateContent(const CycleInput& input, const std::string& dir,
                   std::string* err, CycleEnd* end = nullptr);

#endif  // TALVENNA_UPDATER_UPDATE_CYCLE_H_
