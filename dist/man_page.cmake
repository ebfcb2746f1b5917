# Turns one Markdown page into a gzipped man page of section 1, written aside and renamed into
# place. No smart typography: "--fit" must stay two hyphens to be typed as shown. gzip -n
# leaves out the name and time, so the same page gives the same bytes.
#   cmake -DLOWDOWN=... -DSOURCE=page.md -DOUTPUT=page.1.gz -DTITLE=... -DDATE=... -DFOOTER=...
#         -P man_page.cmake
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
set(page ${OUTPUT}.part)
execute_process(
  COMMAND ${LOWDOWN} -s -Tman --out-no-smarty -M title=${TITLE} -M section=1 -M date=${DATE}
    "-M source=${FOOTER}" ${SOURCE}
  COMMAND gzip -9n
  OUTPUT_FILE ${page}
  RESULTS_VARIABLE results)
foreach(result IN LISTS results)
  if(NOT result EQUAL 0)
    file(REMOVE ${page})
    message(FATAL_ERROR "man page from ${SOURCE}: lowdown | gzip gave ${results}")
  endif()
endforeach()
file(RENAME ${page} ${OUTPUT})
