// What the recovery makes of the copy tool's end: its exit code and the end
// of its output, built here from the tool's own texts (tools/dd), as the
// runner would have collected them.
#include "imaging/copy_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/dd/progress_text.h"

namespace {

// dd's output as it comes down the pipe: progress lines ending in a carriage
// return, then the failure line (if any) and the summary.
std::string Output(std::uint64_t bytes, const UnreadableSectors& unreadable,
                   const std::string& failure) {
  std::string text;
  // The step of a quarter plus one byte cannot be zero, so the loop ends even for tiny sizes. For
  // 256 MiB it writes four lines, at bytes 0, 67108865, 134217730 and 201326595. For zero bytes it
  // writes none.
  for (std::uint64_t done = 0; done < bytes; done += bytes / 4 + 1) {
    text += ProgressText(done, 1.0, 256u << 20, unreadable.count) + "\r";
  }
  text += "\r\n";
  if (!failure.empty()) text += "dd: " + failure + "\r\n";
  // The record counts stay at 256 in each case, so the byte figures the notes expect cannot come
  // from them.
  text += "256+0 records in\r\n256+0 records out\r\n" + BytesCopiedText(bytes, 2.5) + "\r\n";
  if (unreadable.count > 0) text += UnreadableText(unreadable) + "\r\n";
  // The untried line does not depend on the unreadable one: a drive may have bytes never tried and
  // no sector that failed alone, as the dead drive case has.
  if (unreadable.untried_bytes > 0) text += UntriedText(unreadable.untried_bytes) + "\r\n";
  return text;
}

CopyEnd End(bool started, unsigned long exit_code, const std::string& output) {
  CopyEnd end;
  end.started = started;
  end.exit_code = exit_code;
  end.output_tail = output;
  return end;
}

TEST(CopyVerdict, EachEndOfTheCopyGivesItsClosingNote) {
  // This text goes into the output after "dd: " and stands again inside the expected note, so the
  // verdict must carry the reason over word for word, without the prefix and the line end.
  const std::string gone =
      "the drive is gone: reading '\\\\.\\F:' stopped at byte 67108864: A device which does not "
      "exist was specified";
  const std::string full =
      "cannot write 'C:\\temp\\RodAdozeRido\\Fennick.img' at byte 16252928: There is not enough "
      "space on the disk";
  struct Case {
    const char* what;
    CopyEnd end;
    bool whole_drive;
    std::string note;
  };
  // The figures of a case belong together. With sectors of 512 bytes, 134217728 to 201326080 spans
  // 67108864 bytes with the last sector included; less 40 failed sectors (20480 bytes) this leaves
  // the 67088384 untried bytes. The last two cases have no output to read: one note falls back on
  // the exit code, and in the other the failed start decides although the exit code is 0.
  const std::vector<Case> cases = {
      {"healthy", End(true, 0, Output(256u << 20, {}, "")), true, ""},
      {"unreadable sectors", End(true, 0, Output(256u << 20, {8, 134217728, 134221312}, "")), true,
       "8 sectors of the drive could not be read and were written into the disk image as zeros, "
       "the first at byte 134217728, the last at byte 134221312; pictures that cross them may be "
       "damaged."},
      {"one unreadable sector", End(true, 0, Output(256u << 20, {1, 4096, 4096}, "")), true,
       "1 sector of the drive could not be read and was written into the disk image as zeros, at "
       "byte 4096; a picture that crosses it may be damaged."},
      {"failed sectors and, between them, bytes never tried",
       End(true, 0, Output(256u << 20, {40, 134217728, 201326080, 67088384}, "")), true,
       "40 sectors of the drive could not be read and were written into the disk image as zeros, "
       "the first at byte 134217728, the last at byte 201326080, and 67088384 bytes (64.0 MiB) "
       "beside them were never tried within the limit of failed reads and were written as zeros "
       "too; pictures that cross them may be damaged."},
      {"a dead drive, gone before its first sector failed alone",
       End(true, 1, Output(67108864, {0, 0, 0, 1048576}, gone)), false,
       "The disk image is incomplete: only the first 67108864 bytes (64.0 MiB) of the drive were "
       "copied (" + gone + "); the rest of the drive was not searched. 1048576 bytes (1.0 MiB) of "
       "the drive were never tried within the limit of failed reads and were written into the "
       "disk image as zeros; pictures that cross them may be damaged."},
      {"drive gone", End(true, 1, Output(67108864, {}, gone)), false,
       "The disk image is incomplete: only the first 67108864 bytes (64.0 MiB) of the drive were "
       "copied (" + gone + "); the rest of the drive was not searched."},
      {"disk full", End(true, 1, Output(16252928, {}, full)), false,
       "The disk image is incomplete: only the first 16252928 bytes (15.5 MiB) of the drive were "
       "copied (" + full + "); the rest of the drive was not searched."},
      {"tool failed silently", End(true, 3, ""), false,
       "The disk image is incomplete: the copy did not reach the end of the drive (the copy tool "
       "ended with exit code 3); the rest of the drive was not searched."},
      {"tool missing", End(false, 0, ""), false,
       "The disk image is incomplete: the copy tool dd.exe could not be started, so nothing of "
       "the drive was copied and the drive was not searched."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ImageOrigin origin = JudgeCopy(c.end);
    EXPECT_EQ(origin.whole_drive, c.whole_drive);
    EXPECT_EQ(origin.closing_note, c.note);
  }
}

// Only the end of a long copy's output is kept: the summary is within it.
TEST(CopyVerdict, TheSummaryIsFoundAtTheEndOfALongOutput) {
  std::string output(100000, 'x');
  // The carriage return keeps the filler from running into the first progress line.
  output += "\r" + Output(256u << 20, {3, 512, 1536}, "");
  // What Output adds is some hundred characters, far below 8192, so the cut falls in the filler
  // and the tail starts in the middle of a line, with the whole summary still in it.
  const ImageOrigin origin = JudgeCopy(End(true, 0, output.substr(output.size() - 8192)));
  EXPECT_TRUE(origin.whole_drive);
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(origin.closing_note.rfind("3 sectors of the drive could not be read", 0), 0u)
      << origin.closing_note;
}

}  // namespace
