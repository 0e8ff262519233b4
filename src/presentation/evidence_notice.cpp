/*
 * Builds the notice as a list of lines in reading order and joins them at the end. The status of
 * the entry decides how the reason sentence ends and whether lines about the search follow. The
 * lookup map only adds detail, so a null one drops or shortens those lines. Texts are read through
 * the tolerant helpers, where a missing value is empty.
 */
#include "presentation/evidence_notice.h"

#include <vector>

#include "catalogue/evidence.h"
#include "core/text.h"
#include "presentation/display_text.h"

namespace yh::presentation {

std::string evidence_notice_text(const Json& entry_in, std::string_view line, std::optional<bool> opened,
                                 const Json& lookup_in) {
    const Json& entry = map_or_empty(entry_in);
    const Json& lookup = map_or_empty(lookup_in);
    const std::string status = field_text(entry, "status");
    const std::optional<long long> page = catalogue::positive_page(core::get(entry, "pdf_page"));
    const std::string path = field_trimmed(entry, "source_path");
    // A missing page still counts as found, because the file of the book itself turned up. The
    // lines on refused files and searched places are for the other statuses.
    const bool found = status == catalogue::EVIDENCE_LOCATED || status == catalogue::EVIDENCE_PAGE_MISSING;
    std::vector<std::string> lines;
    if (!core::strip(line).empty()) lines.push_back(core::strip(line));

    std::string reason = field_trimmed(entry, "reason");
    // The fallback has no closing mark, since each branch below appends its own ending to the
    // reason.
    if (reason.empty()) reason = "原书文件和页码尚未挂载";
    if (status == catalogue::EVIDENCE_LOCATED) {
        // An unset flag equals neither true nor false, so a located file nobody tried to open gets
        // the plain full stop.
        if (opened == std::optional<bool>(true)) {
            reason += "，已请系统用 PDF 阅读器打开。";
        } else if (opened == std::optional<bool>(false)) {
            reason += "，但系统没有打开这个文件，请手动打开。";
        } else {
            reason += "。";
        }
    } else if (status == catalogue::EVIDENCE_FILE_MISSING && page) {
        // The page is known even though the book is not there: page 12 ends the sentence with "（第
        // 12 页）。".
        reason += "（第 " + std::to_string(*page) + " 页）。";
    } else {
        reason += "。";
    }
    lines.push_back(reason);
    if (!path.empty()) lines.push_back("来源文件：" + path);

    if (found && field_text(entry, "identity") == "unverified") {
        lines.push_back(field_text(lookup, "match") == "name"
                            ? "这个文件只是按文件名找到的：资料库和来源登记都没有记下这本原书的大小或摘要，"
                              "无法核对它就是原书，请打开后核对书名、版次和页码。"
                            : "资料库和来源登记都没有记下这本原书的大小或摘要，无法核对这个文件就是原书，"
                              "请打开后核对书名、版次和页码。");
    }
    // The refusal reason triggers this line; a refused file without a reason is not mentioned.
    if (!found) {
        const std::string refusal = field_trimmed(lookup, "refusal");
        const std::string refused = field_trimmed(lookup, "refused");
        if (!refusal.empty()) {
            lines.push_back(refused.empty() ? "没有采用同名文件：" + refusal + "。"
                                            : "找到的文件不是这本原书：" + refused + "（" + refusal + "）。");
        }
    }
    if (status == catalogue::EVIDENCE_FILE_MISSING) {
        const std::string suggested = field_trimmed(lookup, "suggested");
        lines.push_back(suggested.empty() ? "把这本原书的 PDF 放进资料库旁的 sources 文件夹后，可在这里直接打开。"
                                          : "请把这本原书的 PDF 放到：" + suggested + "，之后可在这里直接打开。");
    } else if (status == catalogue::EVIDENCE_UNREGISTERED) {
        lines.push_back("请以纸质原书或项目资料核对这一条。");
    }
    if (!found) {
        std::vector<std::string> looked;
        for (const Json& place : core::get_list(lookup, "looked_for")) {
            if (place.is_string() && !core::strip(core::as_text(place)).empty())
                looked.push_back("· " + core::as_text(place));
        }
        // The heading waits until a non-blank place remains, so it never stands above an empty
        // list.
        if (!looked.empty()) {
            lines.push_back("已查找：");
            lines.insert(lines.end(), looked.begin(), looked.end());
        }
        std::vector<std::string> folders;
        for (const Json& folder : core::get_list(lookup, "name_folders")) {
            if (folder.is_string()) folders.push_back(core::as_text(folder));
        }
        const std::string name = field_trimmed(entry, "source_name");
        if (!folders.empty() && !name.empty()) {
            lines.push_back("也在这些 sources 文件夹及其子文件夹中找过名为 " + name +
                            " 的文件（只有一个同名文件时才会采用）：");
            for (const std::string& folder : folders) lines.push_back("· " + folder);
        }
    }
    // The reason line is added unconditionally, so the notice is never empty.
    return core::join(lines, "\n");
}

}  // namespace yh::presentation
