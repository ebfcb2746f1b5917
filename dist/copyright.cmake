# The package's copyright file: the project's licence, then the licences of the software that
# kzr embeds in every page it writes (the page's bundle, web/build.mjs lists them).
#   cmake -DLICENSE=... -DEMBEDDED=... -DOUTPUT=... -P copyright.cmake
file(READ ${LICENSE} own)
file(READ ${EMBEDDED} embedded)
file(WRITE ${OUTPUT}.part "${own}
The pages that kzr export writes for NAME.html hold the following software, which kzr
carries built in:

${embedded}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
