// Keyboard navigation: each assigned letter multiplies one fixed step onto the projection matrix.
#pragma once

void handleKey(unsigned char key, int x, int y);
void handleSpecialKey(int key, int x, int y);
