# One of the docs as the package installs it: a note after its title that the paths it names
# are of the project's source, and each link to a page the package does not hold turned into
# its text, so that every link left leads to a page beside it.
#   cmake -DSOURCE=docs/PAGE.md -DINSTALLED=render,export,... -DOUTPUT=PAGE.md -P reference_page.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" INSTALLED "${INSTALLED}")
file(READ ${SOURCE} text)
# The targets alone: a list item with an unmatched "]" would swallow the ones after it.
string(REGEX MATCHALL "\\([a-z0-9_-]+\\.md[#)]" links "${text}")
foreach(link IN LISTS links)
  string(REGEX REPLACE "^\\(([a-z0-9_-]+)\\.md.$" "\\1" page "${link}")
  if(NOT page IN_LIST INSTALLED)
    string(REGEX REPLACE "\\[([^[]*)\\]\\(${page}\\.md(#[^)]*)?\\)" "\\1" text "${text}")
  endif()
endforeach()
string(FIND "${text}" "\n" title_end)
if(title_end LESS 0)
  message(FATAL_ERROR "${SOURCE}: no title line")
endif()
string(SUBSTRING "${text}" 0 ${title_end} title)
math(EXPR rest_start "${title_end} + 1")
string(SUBSTRING "${text}" ${rest_start} -1 rest)
file(WRITE ${OUTPUT}.part "${title}

*Installed with kzr-viewer from the project's documentation. Paths such as `bench/`, `src/` or
`tests/` name files of the project's source, which the package does not hold; the pages linked
here lie beside this one.*
${rest}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
