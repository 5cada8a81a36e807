#include "view/velumowidget.h"

// The file operations arrive with the context-menu work; until then they
// leave files and collection untouched.
void velumoWidget::openSelected() {}
void velumoWidget::moveSelected() {}
void velumoWidget::deleteSelected() {}
void velumoWidget::copySelected() {}
void velumoWidget::copySelectedToClipboard() {}
