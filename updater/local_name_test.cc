/*
 * Checks tables of inputs and expected names, first on raw objects, then on the objects that
 * ParseUrl gives for whole addresses.
 */
#include "updater/local_name.h"

#include <gtest/gtest.h>

#include "platform/url.h"

namespace {

// The last slash counts even inside a query, so "/get?f=a/b.gif" gives "b.gif". In "/x?y=/..." the
// split at the last dot gives ".." and ".", which join to "..." again.
TEST(LocalFileNameTest, Objects) {
  // n255 just fits the cut, and e254 with its dot makes an extension of exactly 255 bytes, so the
  // "xyz" after it drops off. In the last row the "?" is byte 256 of the name and is cut before it
  // could become "_".
  const std::string n255(255, 'n'), e254(254, 'e');
  struct Row {
    std::string object;
    std::string name;
  } rows[] = {
      {"/images/photo.jpg", "photo.jpg"},
      {"/", "index.html"},
      {"/news/", "index.html"},
      {"/cgi/view", "view.html"},
      {"/img.php?id=7", "img.php_id=7"},
      {"/get?f=a/b.gif", "b.gif"},
      {"/pics/.jpg", "index.jpg"},
      {"", "index.html"},
      {"photo.jpg", "photo.jpg"},
      {"/a/b.tar.gz", "b.tar.gz"},
      {"/dir.d/file", "file.html"},
      {"/name.", "name."},
      {"/.", "index."},
      {"/x?y=/..", "index."},
      {"/x?y=/...", "..."},
      {"/..jpg", "..jpg"},
      // A drive is dropped; backslashes separate like slashes.
      {"C:\\Data\\1\\photo.jpg", "photo.jpg"},
      {"C:photo.jpg", "photo.jpg"},
      {"C:", "index.html"},
      {"/a\\b\\c.gif", "c.gif"},
      {"x:y.gif", "y.gif"},
      // Bytes that a page or a file system would misread become "_".
      {"/my%20pic.jpg", "my_20pic.jpg"},
      {"/page#top", "page_top.html"},
      {"/a<b>c:d\"e|f*g.gif", "a_b_c_d_e_f_g.gif"},
      {"/a:b.gif", "a_b.gif"},
      {std::string("/a\x01\x1f\x7f", 5) + std::string(1, '\0') + "b.gif",
       "a____b.gif"},
      {"/\xc3\xa9t\xc3\xa9.jpg", "\xc3\xa9t\xc3\xa9.jpg"},
      {"/void(0)", "void(0).html"},
      // Name and extension are each cut to 255 bytes.
      {"/" + n255 + "x.jpg", n255 + ".jpg"},
      {"/" + n255 + ".jpg", n255 + ".jpg"},
      {"/photo." + e254 + "xyz", "photo." + e254},
      {"/" + n255 + "?" + ".jpg", n255 + ".jpg"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LocalFileName(row.object), row.name) << "object " << row.object;
}

// The name of a reference comes from the object its parse gives, so the
// canonical form decides it.
TEST(LocalFileNameTest, NamesOfParsedReferences) {
  struct Row {
    const char* url;
    const char* name;
  } rows[] = {
      {"http://www.example.com/images/photo.jpg", "photo.jpg"},
      {"http://www.example.com", "index.html"},
      {"http://www.example.com/my pic.jpg", "my_20pic.jpg"},
      {"http://www.example.com/a/b/../c.gif", "c.gif"},
      {"https://www.example.com:8443/img.php?id=7&amp;s=2",
       "img.php_id=7&amp;s=2"},
      {"mailto:news@example.com", "news@example.com"},
      {"javascript:void(0)", "void(0).html"},
  };
  // The space in "my pic.jpg" reaches LocalFileName as "%20", and only its "%" becomes "_", hence
  // "my_20pic.jpg".
  for (const Row& row : rows) {
    ParsedUrl p;
    // A failed parse ends the whole test, as the name check needs its object; a wrong name lets
    // the later rows run.
    ASSERT_TRUE(ParseUrl(row.url, p)) << row.url;
    EXPECT_EQ(LocalFileName(p.object), row.name) << row.url;
  }
}

}  // namespace
