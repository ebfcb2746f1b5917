#include "viewer_context.h"

#include <GL/osmesa.h>

#include <stdexcept>

#include "app/start_up.h"

namespace bench {

std::vector<GLubyte>& viewerPicture() {
  static std::vector<GLubyte> picture(4 * SIDE * SIDE);
  return picture;
}

void makeViewerContext() {
  OSMesaContext context = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  if (context == nullptr ||
      !OSMesaMakeCurrent(context, viewerPicture().data(), GL_UNSIGNED_BYTE, SIDE, SIDE)) {
    throw std::runtime_error("no OSMesa context");
  }
  initView();
  initBlending();
}

}  // namespace bench
