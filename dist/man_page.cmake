# Turns one Markdown page into a gzipped man page of section 1, written aside and renamed into
# place. No smart typography: "--fit" must stay two hyphens to be typed as shown. gzip -n
# leaves out the name and time, so the same page gives the same bytes.
#   cmake -DLOWDOWN=... -DSOURCE=page.md -DOUTPUT=page.1.gz -DTITLE=... -DDATE=... -DFOOTER=...
#         -P man_page.cmake
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
set(page ${OUTPUT}.part)
# A link to a page beside this one ([export.md](export.md#limits)) is only a file name in a man
# page: the name in italics, installed in the package's doc folder that SEE ALSO names.
file(READ ${SOURCE} text)
string(REGEX REPLACE "\\[([a-z-]+\\.md)\\]\\([a-z-]+\\.md(#[a-z0-9-]*)?\\)" "*\\1*" text "${text}")
set(markdown ${OUTPUT}.md.part)
file(WRITE ${markdown} "${text}")
execute_process(
  COMMAND ${LOWDOWN} -s -Tman --out-no-smarty -M title=${TITLE} -M section=1 -M date=${DATE}
    "-M source=${FOOTER}" ${markdown}
  # A terminal in the C locale has no ellipsis (kzr's progress line has one): three dots there.
  COMMAND sed "/^\\.TH /a .fchar \\\\[u2026] ..."
  COMMAND gzip -9n
  OUTPUT_FILE ${page}
  RESULTS_VARIABLE results)
file(REMOVE ${markdown})
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    file(REMOVE ${page})
    message(FATAL_ERROR "man page from ${SOURCE}: lowdown | gzip gave ${results}")
  endif()
endforeach()
file(RENAME ${page} ${OUTPUT})
