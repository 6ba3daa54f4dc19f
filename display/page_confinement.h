// PageConfinement: what a page that the saver shows may reach, the rule of
// README's "What a page on show may reach": local files inside one folder
// ("/" for every local file), the built-in "res:" pages, http and https on
// ports 80 and 443 of the domain of kProductHost (core/settings.h) and
// every host under it, and "data:", "blob:" and "about:". What the
// product's hosts resolve to is the page proxy's to judge
// (platform/page_proxy.h).
//
// The rule is given twice, for the two places that enforce it: Allows for
// the browser host's navigation decisions, made in this process, and
// ContentRules for the web engine's content blocker, which the web process
// applies to every load but the main frame's own document, which the
// navigation decisions alone decide.
//
// A plain value; any thread.
#ifndef TALVENNA_DISPLAY_PAGE_CONFINEMENT_H_
#define TALVENNA_DISPLAY_PAGE_CONFINEMENT_H_

#include <string>

// The "file:" address of the local path `path`, in the form in which the
// web engine writes addresses: the path made absolute against the working
// directory and free of "." and ".." components, with the bytes that an
// address's path cannot hold as they are (controls, blanks, `"`, `#`, `%`,
// `<`, `>`, `?`, `\`, `^`, a backquote, braces and bytes above 0x7e)
// written as %XX, and every other byte unchanged. A page's own references
// to local paths reach the engine in the same form, so that the folder's
// prefix matches both; but for a folder whose name holds a `%`, which the
// engine leaves in a page's reference and then reads as an escape: such
// references are refused.
std::string FileUrl(const std::string& path);

class PageConfinement {
 public:
  // Confines pages to the local files inside `folder` (see FileUrl for how
  // a relative one is taken); "/" lets them reach every local file.
  explicit PageConfinement(const std::string& folder = "/");

  // Whether a page may load or navigate to `url`, an address as the web
  // engine gives it. A "file:" address counts as inside the folder when
  // its path, decoded and freed of "." and ".." components, begins with
  // the folder followed by "/"; one with a host name, or with "/" or NUL
  // written as %XX in its path, does not.
  bool Allows(const std::string& url) const;

  // Whether `host` (lower case, no trailing dot) is one of the product's
  // hosts, which http and https addresses may name.
  static bool AllowsHost(const std::string& host);

  // The same rule as a content blocker's rule list (the JSON of WebKit's
  // content rule lists): every load is blocked but those of the addresses
  // above, and but the documents of the main frame.
  std::string ContentRules() const;

  // The folder, absolute and without a trailing "/" ("/" for every file).
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

#endif  // TALVENNA_DISPLAY_PAGE_CONFINEMENT_H_
