// The entries a text box remembers: offered in its drop-down as the user
// types and, all of them, from the arrow at the box's end (or Alt+Down).
#pragma once

#include <QStringList>

class QLineEdit;

namespace vfp {

// How many entries each box remembers.
inline constexpr int kRememberedEntries = 10;

// The entries, most recent first.
QStringList History(const QLineEdit* box);
void SetHistory(QLineEdit* box, const QStringList& entries);
// Puts the box's text first (an empty box remembers nothing).
void Remember(QLineEdit* box);

}  // namespace vfp
