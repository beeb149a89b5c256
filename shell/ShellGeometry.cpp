/*
 * Sizes the web view to overlap its view: 800 by 600 gives 804 by 604.
 */
#include "ShellGeometry.h"

namespace zor::shell {

TControlRect FitControl(const TControlRect& current, int cx, int cy) {
    TControlRect next = current;
    next.x = -2;
    next.y = -2;
    if (cx > 0) next.width = cx + 4;
    if (cy > 0) next.height = cy + 4;
    return next;
}

} // namespace zor::shell
