// The page kzr export writes for NAME.html, as web/ builds it: three.js, its glTF loader and the
// page's own script, bundled at build time, with two places kzr fills when it writes a page:
// @KZR_TITLE@ (HTML text) and @KZR_DATA@ (the page's data elements).
#pragma once

#include <string_view>

namespace kzr::html {

std::string_view pageTemplate();  // generated from web/ (web/build.mjs)

}  // namespace kzr::html
