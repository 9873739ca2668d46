#include "app/MacTitleBar.h"

namespace orvek::app {

// Other platforms draw their own title bars above the content; nothing runs beneath them.
int extendContentUnderTitleBar(QWidget&) {
    return 0;
}

bool contentRunsUnderTitleBar(const QWidget&) {
    return false;
}

} // namespace orvek::app
