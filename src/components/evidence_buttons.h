#pragma once
// The "查看依据" button of a bill or quota line: a click restores the line's
// source PDF and page from the catalogue by its record id, asks the desktop
// to open a located PDF at its page, and tells the user in a message box
// where the evidence stands, or why it cannot be shown.

#include <QPushButton>
#include <QString>
#include <functional>
#include <string>

#include "catalogue/evidence.h"
#include "core/json.h"

namespace yh::components {

using core::Json;

class EvidenceButton : public QPushButton {
    Q_OBJECT
  public:
    // `kind` is "清单" or "定额"; `candidate` the line's catalogue record
    // (`record_id`, `code`, `title`, and `source_path`, `pdf_page`,
    // `reference` where known).
    EvidenceButton(QString kind, Json candidate, QWidget* parent = nullptr);
    const Json& candidate() const { return candidate_; }
    // Looks the evidence up, opens a located PDF and shows the message.
    void show_evidence();

  private:
    QString kind_;
    Json candidate_;
};

// Whether a line offers the evidence button: it has a record id to look up
// or a page of its own.
bool offers_evidence(const Json& candidate);

// Seams of the tests: how a PDF is opened and how the message is shown.
struct EvidenceSeams {
    catalogue::ProcessLauncher launcher;
    std::function<void(QWidget* parent, const std::string& title, const std::string& text)> notify;
};
// Replaces the seams (an empty member keeps the real one); `{}` restores both.
void set_evidence_seams_for_testing(EvidenceSeams seams);

}  // namespace yh::components
