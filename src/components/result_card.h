#pragma once
// Sections the result card and the AI answer card share. The cards
// themselves are MessageFeed::add_result and MessageFeed::add_ai.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <string>

#include "core/json.h"

namespace yh::components {

using core::Json;

// "已根据补充信息更新" with "context · label：answer · 替代上一版草案|形成当前结果。".
QFrame* revision_notice(const Json& revision);
// Where the result came from (ProvenanceViewModel of the display copy), or
// nullptr when nothing is recorded ("not_recorded").
QLabel* provenance_line(const Json& display);
// A number written with at least two digits ("03", "12").
std::string two_digits(long long number);
// The checkable "人工确认" / "已人工确认" button ("confirmButton") of a
// proposal that passes the confirmation gate; the caller connects what a
// toggle changes.
QPushButton* confirm_toggle(bool confirmed);

}  // namespace yh::components
