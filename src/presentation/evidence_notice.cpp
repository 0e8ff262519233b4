#include "presentation/evidence_notice.h"

#include <vector>

#include "catalogue/evidence.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

std::string evidence_notice_text(const Json& entry_in, std::string_view line, std::optional<bool> opened) {
    const Json& entry = map_or_empty(entry_in);
    const std::string status = field_text(entry, "status");
    const std::optional<long long> page = catalogue::positive_page(core::get(entry, "pdf_page"));
    const std::string path = field_trimmed(entry, "source_path");
    std::vector<std::string> lines;
    if (!core::strip(line).empty()) lines.push_back(core::strip(line));

    std::string reason = field_trimmed(entry, "reason");
    if (reason.empty()) reason = "原书文件和页码尚未挂载";
    if (status == catalogue::EVIDENCE_LOCATED) {
        if (opened == std::optional<bool>(true)) {
            reason += "，已请系统用 PDF 阅读器打开。";
        } else if (opened == std::optional<bool>(false)) {
            reason += "，但系统没有打开这个文件，请手动打开。";
        } else {
            reason += "。";
        }
    } else if (status == catalogue::EVIDENCE_FILE_MISSING && page) {
        reason += "（第 " + std::to_string(*page) + " 页）。";
    } else {
        reason += "。";
    }
    lines.push_back(reason);
    if (!path.empty()) lines.push_back("来源文件：" + path);
    if (status == catalogue::EVIDENCE_FILE_MISSING) {
        lines.push_back("把这本原书的 PDF 放进资料库旁的 sources 文件夹后，可在这里直接打开。");
    } else if (status == catalogue::EVIDENCE_UNREGISTERED) {
        lines.push_back("请以纸质原书或项目资料核对这一条。");
    }
    return core::join(lines, "\n");
}

}  // namespace yh::presentation
