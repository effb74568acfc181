/*
 * Makes the parts of a recording: a snapshot part gets a named memory source at once, and
 * CaptureSnapshot later fills it with the machine's SZX image.
 */
#include "snapshot/RZXRecording.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "foundation/DataSource.h"
#include "platform/Clock.h"
#include "snapshot/SnapshotWriter.h"

RZXPart::RZXPart(Kind partKind, int partNumber)
    : kind(partKind), number(partNumber), image(std::make_shared<DataSource>()), creationTime(CurrentTimeText()) {
  if (kind == snapshot) image->SetMemoryName("rzxpart-" + std::to_string(number) + ".szx");
}

std::string RZXPart::CurrentTimeText() {
  const std::tm utc = platform::UtcTime(std::chrono::system_clock::now());
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, so both are shifted.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

Status RZXPart::CaptureSnapshot(Role snapshotRole, SnapshotHost& host) {
  std::unique_ptr<SnapshotWriter> writer = SnapshotWriter::Create(host, FileFormat::szx);
  if (!writer) return Status::unsupported;
  const Status status = writer->Write();
  if (status != Status::ok) return status;
  std::vector<std::uint8_t> bytes = writer->GetOutput();
  if (bytes.empty()) return Status::error_generating_snapshot;
  // Every check has passed by now, so a failed capture leaves the image and the role as they were.
  // The hash is emptied because the bytes it would describe are replaced.
  image->data = std::move(bytes);
  image->sha1.clear();
  image->fileFormat = FileFormat::szx;
  role = snapshotRole;
  return Status::ok;
}
