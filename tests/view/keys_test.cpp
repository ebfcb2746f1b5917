/*
 * Checks the viewer's key handlers by the GL and GLUT calls they make, compared as recorded text.
 * Ordinary keys go through press(), which empties the record, runs the handler and returns what it
 * left. The special-key test clears the record itself before each code, so no key is judged by an
 * earlier one's calls.
 */
#include "view/keys.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/text_form.h"
#include "display_harness.h"

namespace {

std::vector<std::string> press(unsigned char key) {
  harness::clearCalls();
  handleKey(key, 17, -3);  // the mouse position must not matter
  return harness::calls();
}

const char* const CLEAR = "glClear(GL_COLOR_BUFFER_BIT)";
const char* const REDRAW = "glutPostRedisplay()";

TEST(Keys, EachTableKeyMakesItsOneStepThenClearsAndRedraws) {
  struct Case {
    unsigned char key;
    const char* call;
  } table[] = {
      {'s', "glRotatef(15, 1, 0, 0)"},  {'w', "glRotatef(-15, 1, 0, 0)"},
      {'d', "glRotatef(15, 0, 1, 0)"},  {'a', "glRotatef(-15, 0, 1, 0)"},
      {'q', "glRotatef(15, 0, 0, 1)"},  {'e', "glRotatef(-15, 0, 0, 1)"},
      {'i', "glTranslatef(0, 5, 0)"},   {'k', "glTranslatef(0, -5, 0)"},
      {'j', "glTranslatef(5, 0, 0)"},   {'l', "glTranslatef(-5, 0, 0)"},
      {'o', "glTranslatef(0, 0, 5)"},   {'u', "glTranslatef(0, 0, -5)"},
      {'f', "glScalef(0.5, 0.5, 0.5)"}, {'h', "glScalef(2, 2, 2)"},
  };
  for (const Case& c : table) {
    // Whole lists are compared, so an extra, missing or reordered call fails too.
    EXPECT_EQ(press(c.key), (std::vector<std::string>{c.call, CLEAR, REDRAW})) << c.key;
  }
}

TEST(Keys, EveryOtherCharacterOnlyClearsAndRedraws) {
  const std::vector<std::string> onlyRedraw = {CLEAR, REDRAW};
  std::string inTable = "swdaqeikjlouhf";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
  // loop.
  for (int key = 0; key < 256; ++key) {
    if (inTable.find(static_cast<char>(key)) != std::string::npos) continue;
    EXPECT_EQ(press(static_cast<unsigned char>(key)), onlyRedraw) << "key " << key;
  }
}

TEST(Keys, SpecialKeysDoNothingAtAll) {
  // 's' rotates the view as an ordinary key, so it would show special codes being handled as
  // characters.
  for (int key : {GLUT_KEY_LEFT, GLUT_KEY_UP, GLUT_KEY_RIGHT, GLUT_KEY_DOWN, GLUT_KEY_F1,
                  GLUT_KEY_F12, GLUT_KEY_PAGE_UP, GLUT_KEY_PAGE_DOWN, GLUT_KEY_HOME, GLUT_KEY_END,
                  GLUT_KEY_INSERT, int{'s'}, 0}) {
    harness::clearCalls();
    handleSpecialKey(key, 0, 0);
    EXPECT_TRUE(harness::calls().empty()) << "special key " << key;
  }
}

}  // namespace
