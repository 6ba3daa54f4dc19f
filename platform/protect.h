// Per-user protection of the stored HTTP password: libsodium's secretbox
// (XSalsa20-Poly1305) under a random key in the key file
// <UserConfigHome()>/Talvenna Screen Saver/key, made on the first
// protection. Which key file is used, and why one is refused, is README's
// "Settings"; a refused one is never used, moved or replaced. The protected
// form is printable, so that it fits a string value of the settings store:
// kProtectedPrefix, then base64 (standard alphabet, padded) of the nonce and
// the box.
//
// Ownership: the caller owns the plain text; the key lives only inside one
// call and is wiped before the call returns. Nothing is logged.
//
// Thread: any; the key file is made by one atomic link, so concurrent first
// uses agree on one key.
//
// Failure: nothing throws. `*err` (may be null) is set only when a call
// gives no key's work: one line, "<key path>: <reason>" where the key file
// is the reason ("is a link", "not a regular file", "owned by another user
// (uid N)", "open to others (mode 0640, not 0600)", "not a key (N bytes,
// not 32)" or the system's reason), never the password or the key.
#ifndef TALVENNA_PLATFORM_PROTECT_H_
#define TALVENNA_PLATFORM_PROTECT_H_

#include <string>

// The product's directory in the user's configuration home: the settings
// store's product key, and the home of the key file.
inline constexpr char kProductKey[] = "Talvenna Screen Saver";

// Marks a protected value, and the version of its form.
inline constexpr char kProtectedPrefix[] = "protected:v1:";

// The protected form of `plain`, never empty; "" when it cannot be made
// (the key directory cannot be made, or the key file is refused or cannot
// be read or written). A key file of the user's own of the wrong size
// cannot open anything: it is moved aside to key.damaged (replacing an
// older one there) and a fresh key made.
std::string ProtectData(const std::string& plain, std::string* err = nullptr);

// True when `stored` carries kProtectedPrefix; `plain` then receives what
// it opens to under the user's key, or "" when it does not decode and
// authenticate (the key file missing, refused, unreadable or another one).
// Never makes or moves a key. Returns false, and leaves `plain` and `*err` as
// they were, for any other value: a value stored in plain form.
bool UnprotectData(const std::string& stored, std::string& plain,
                   std::string* err = nullptr);

#endif  // TALVENNA_PLATFORM_PROTECT_H_
