/*
 * Holds one offscreen context for the whole process; makeViewerContext must run before
 * viewerPicture, which dereferences a pointer that is null until then.
 */
#include "viewer_context.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/start_up.h"
#include "offscreen/offscreen_context.h"

namespace bench {

namespace {

std::unique_ptr<offscreen::Context>& context() {
  static std::unique_ptr<offscreen::Context> made;
  return made;
}

}  // namespace

void makeViewerContext() {
  context() = std::make_unique<offscreen::Context>();
  if (!context()->ok()) {
    std::fprintf(stderr, "%s\n", context()->failure().c_str());
    std::exit(1);
  }
  // GL state belongs to the current context, so these calls must follow its creation.
  initView();
  initBlending();
}

std::vector<std::uint8_t> viewerPicture() { return context()->rgbRows(); }

}  // namespace bench
