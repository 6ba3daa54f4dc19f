// Per-user protection of the stored HTTP password.
//
// A password is sealed with libsodium's secretbox (XSalsa20-Poly1305) under
// a random key that only this user can read: the key file
// <UserConfigHome()>/Talvenna Screen Saver/key, 32 raw bytes, mode 0600,
// made on the first protection. The protected form is printable, so that it
// fits a string value of the settings store: kProtectedPrefix followed by
// base64 (original alphabet, padded) of the nonce and the box.
//
// Ownership: the caller owns the plain text; the key lives only inside one
// call and is wiped before the call returns. Nothing is logged.
//
// Failure: ProtectData returns "" when it cannot protect: the key directory
// cannot be made or the key file cannot be read or written. A key file of
// the wrong size cannot open anything: ProtectData moves it aside to
// key.damaged (replacing an older one there) and makes a fresh key.
// UnprotectData never creates or moves a key; a protected form that does
// not decode and authenticate under the user's key (the key file is
// missing, unreadable or another one) opens to "".
//
// Thread: any; the key file is made by one atomic link, so concurrent first
// uses agree on one key.
#ifndef TALVENNA_PLATFORM_PROTECT_H_
#define TALVENNA_PLATFORM_PROTECT_H_

#include <string>

// The product's directory in the user's configuration home: the settings
// store's product key, and the home of the key file.
inline constexpr char kProductKey[] = "Talvenna Screen Saver";

// Marks a protected value, and the version of its form.
inline constexpr char kProtectedPrefix[] = "protected:v1:";

// The protected form of `plain`, never empty; "" when it cannot be made.
std::string ProtectData(const std::string& plain);

// True when `stored` carries kProtectedPrefix; `plain` then receives what
// it opens to under the user's key, or "" when it does not open. Returns
// false, and leaves `plain` as it was, for any other value: a value stored
// in plain form.
bool UnprotectData(const std::string& stored, std::string& plain);

#endif  // TALVENNA_PLATFORM_PROTECT_H_
