// The start page's base element: removes the page's own base elements and inserts one that
// makes relative links resolve under the page URL's path.
#pragma once

#include <string>
#include <string_view>

namespace vimo::app {

// Removes every "<base" (any letter case) that is followed by a character other than a
// letter, digit or "_", up to and including the next ">". A "<base" with no ">" after it
// stays, as do tags whose names merely begin with "base" ("<basefont>").
std::string StripBaseTags(std::string_view html);

// Inserts `<base href="PATH">` after the first exact "<head>", with the path escaped for an
// attribute; the document is returned unchanged when it has no such tag.
std::string InsertBaseTag(std::string_view html, std::string_view path);

}  // namespace vimo::app
