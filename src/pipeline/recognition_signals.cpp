/*
 * Holds the arithmetic of a bill's score: signals are appended to one list, and the totals, hit
 * tests and match reasons are worked out from that list at each call. Overruling a fixed step
 * flags its signal instead of removing it, so the fixed score and the model's score can both be
 * read from the same list. The flag reaches signals already added, so the fixed steps have to be
 * gathered before the model overrides them.
 */
#include "pipeline/recognition_signals.h"

#include <algorithm>
#include <map>

#include "core/text.h"

namespace yh::pipeline {

const SignalWeight& signal_weight(SignalKind kind) {
    for (const SignalWeight& row : SIGNAL_WEIGHTS) {
        if (row.kind == kind) return row;
    }
    // Every kind has its row (the table test holds it); the first row stands
    // in for a kind added without one.
    return SIGNAL_WEIGHTS[0];
}

// The returned reference points into the vector, so a later add may invalidate it. An `amount` of
// 0.5 turns the 150 of HEADINGS_PRINTED into 75.
Signal& BillScore::add(SignalKind kind, std::string evidence, double amount) {
    signals_.push_back({kind, signal_weight(kind).weight * amount, std::move(evidence)});
    return signals_.back();
}

// The signal counts in total() and model_hit(), while fixed_total() and fixed_hit() pass over it,
// which keeps the fixed score free of the model's reading.
Signal& BillScore::add_for_model(SignalKind kind, std::string evidence) {
    Signal& signal = add(kind, std::move(evidence));
    signal.model_only = true;
    return signal;
}

void BillScore::override_fixed(SignalKind kind) {
    for (Signal& signal : signals_) {
        if (signal.kind == kind && signal_weight(kind).fixed) signal.overridden = true;
    }
}

bool BillScore::has(SignalKind kind) const {
    return std::any_of(signals_.begin(), signals_.end(), [kind](const Signal& s) { return s.kind == kind; });
}

bool BillScore::counts(SignalKind kind) const {
    return std::any_of(signals_.begin(), signals_.end(),
                       [kind](const Signal& s) { return s.kind == kind && !s.overridden; });
}

// Overridden signals still count here: the fixed score has to stay what it was before the model
// spoke.
bool BillScore::fixed_hit() const {
    return std::any_of(signals_.begin(), signals_.end(), [](const Signal& s) {
        return !s.model_only && signal_weight(s.kind).fixed && signal_weight(s.kind).fixed_hit;
    });
}

bool BillScore::model_hit() const {
    return std::any_of(signals_.begin(), signals_.end(),
                       [](const Signal& s) { return !s.overridden && signal_weight(s.kind).model_hit; });
}

double BillScore::fixed_total() const {
    // A written code settles the score at 1000 whatever else is in the list, even a HARD_CONFLICT
    // of -500.
    if (decisive()) return signal_weight(SignalKind::CODE_WRITTEN).weight;
    double total = 0.0;
    for (const Signal& s : signals_) {
        if (signal_weight(s.kind).fixed && !s.model_only) total += s.weight;
    }
    return fixed_hit() ? total : total + signal_weight(SignalKind::NO_WORK_EVIDENCE).weight;
}

// Overridden signals drop out of both the sum and the hit test. With one OBJECT_IN_TITLE of 150
// that the model overrode, fixed_total() gives 150 and total() gives 0 - 120 = -120. A lone
// ACTION_IN_TITLE gives 70 and 70 - 120 = -50, since a shared verb is a hit for the fixed steps
// alone.
double BillScore::total() const {
    if (decisive()) return signal_weight(SignalKind::CODE_WRITTEN).weight;
    double total = 0.0;
    for (const Signal& s : signals_) {
        if (!s.overridden) total += s.weight;
    }
    return model_hit() ? total : total + signal_weight(SignalKind::NO_WORK_EVIDENCE).weight;
}

std::vector<std::string> BillScore::reasons() const {
    // The map sorts its keys, so this list keeps the labels in the order they first appeared.
    // Kinds with the same label, such as NAME_WRITTEN and OPENS_WITH_NAME, share one entry.
    std::vector<std::string> labels;
    std::map<std::string, std::vector<std::string>> evidence;
    for (const Signal& s : signals_) {
        const SignalWeight& row = signal_weight(s.kind);
        if (s.overridden || row.reason.empty() || s.evidence.empty() || s.weight <= 0.0) continue;
        const std::string label(row.reason);
        if (!evidence.count(label)) labels.push_back(label);
        evidence[label].push_back(s.evidence);
    }
    std::vector<std::string> out;
    for (const std::string& label : labels) out.push_back(label + "：" + core::join(core::dedupe(evidence[label]), "、"));
    return out;
}

}  // namespace yh::pipeline
