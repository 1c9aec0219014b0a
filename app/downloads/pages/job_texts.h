#pragma once
// What the download pages say about sizes, times and one job: plain text
// rules, kept apart from the widgets that show them.
#include "downloads/job.h"

#include <QString>

namespace kestrel {

// "1023 B", "1.0 KB", "1.0 MB", "1.00 GB".
QString fileSizeLabel(qint64 bytes);
// "59 秒", "1 分 0 秒", "1 小时 0 分".
QString remainingTimeText(qint64 seconds);
// progress × 100 rounded to the nearest integer, halves away from zero.
int percentOf(double progress);

// "{game} · {title}".
QString jobHeading(const Job& job);
// "{note} · {percent}%" while transferring with a note, else "{requestId} · {state}".
QString jobStatusLine(const Job& job);
// "{current} / {total} · {rate}{remaining}"; empty when the line is not shown.
QString jobTransferLine(const Job& job);
// The text of the unpacking line.
QString jobExtractText(const Job& job);

// The state mark of a card and its colour.
enum class JobTone { Done, Failed, Paused, Running };
JobTone jobTone(const Job& job);

// Which controls a card offers.
struct JobControls {
    bool toggle = false;        // "暂停下载" / "继续下载"
    bool resume = false;        // the toggle resumes
    bool retry = false;         // "重新下载"
    bool deleteTask = false;    // "删除任务"
    bool extractNote = false;   // "解压进行中，请等待完成后再删除。"
    bool open = false;          // "打开文件"
    bool deleteRecord = false;  // "删除下载记录"

    bool operator==(const JobControls&) const = default;
};
JobControls jobControls(const Job& job);

}  // namespace kestrel
