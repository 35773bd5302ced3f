// Session geometry: the worked layouts of test/fixtures/session-geometry.txt
// (one and two files, padding to whole blocks, the file count a recording
// needs), the table that test/geometry.test.js checks the library against too.
#include "session_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One row: the example's name and the values it checks, by column.
struct Layout {
  std::string example;
  // Keyed by column name; a cell given as "-" has no entry, so the test neither looks for it nor
  // checks it.
  std::map<std::string, int64_t> values;
};

std::vector<Layout> workedLayouts() {
  std::ifstream in(std::string(MTS_TEST_FIXTURES_DIR) + "/session-geometry.txt");
  EXPECT_TRUE(in.good()) << "test/fixtures/session-geometry.txt";
  std::vector<std::string> columns;
  std::vector<Layout> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // The first line that is neither blank nor a "#" comment is the header; it fixes the order in
    // which the cells of later rows are read.
    if (columns.empty()) {
      for (std::string name; fields >> name;) columns.push_back(name);
      // Only one word is dropped, so the header's last column must be a single word.
      columns.pop_back();  // the example's name
      continue;
    }
    Layout row;
    for (const std::string& name : columns) {
      std::string field;
      fields >> field;
      if (field != "-") row.values[name] = std::stoll(field);
    }
    // Takes the rest of the line, so an example's name may hold spaces; it has to come after the
    // numeric cells.
    std::getline(fields >> std::ws, row.example);
    rows.push_back(row);
  }
  return rows;
}

// The table's columns as the fields of the builder's geometry.
uint64_t field(const mts::builder::SessionGeometry& g, const std::string& name) {
  if (name == "paddedBytes") return g.padded_bytes;
  if (name == "paddedFrames") return g.total_frames;
  if (name == "logFrames") return g.log_frames;
  if (name == "fullFileWords") return g.full_file_words;
  if (name == "fullFileFrames") return g.full_file_frames;
  if (name == "lastFrames") return g.last_frames;
  if (name == "lastDataBytes") return g.last_bytes;
  if (name == "lastFileWords") return g.last_file_words;
  if (name == "lastBlocks") return g.last_blocks;
  // Meaningful only where the padded data fills at least one full file; other rows need "-" here.
  if (name == "blocksAfterFirstFile") return g.padded_bytes / mts::kBlockBytes - mts::kFullFileBlocks;
  // A column added to the table without a mapping here fails the test instead of going unchecked.
  ADD_FAILURE() << "no geometry field for the column " << name;
  return 0;
}

TEST(SessionGeometry, WorkedLayoutsAndTheFilesEachNeeds) {
  const std::vector<Layout> rows = workedLayouts();
  // Without this, a table with no rows would skip the loop and check nothing.
  EXPECT_GE(rows.size(), 14u);
  for (const Layout& row : rows) {
    const int32_t channels = static_cast<int32_t>(row.values.at("channels"));
    const int32_t frames = static_cast<int32_t>(row.values.at("frames"));
    const int32_t files = static_cast<int32_t>(row.values.at("fileCount"));
    EXPECT_EQ(mts::builder::filesNeeded(channels, frames), files) << row.example;
    // A row expecting 0 files has no layout to compute, so only the file count is checked.
    if (files == 0) continue;
    const mts::builder::SessionGeometry g = mts::builder::computeGeometry(channels, frames, files);
    for (const auto& [name, value] : row.values) {
      if (name == "channels" || name == "frames" || name == "fileCount") continue;
      EXPECT_EQ(field(g, name), static_cast<uint64_t>(value)) << row.example << ": " << name;
    }
    // The last file holds at least one frame and at most a full file's worth.
    EXPECT_GE(g.last_frames, 1u) << row.example;
    EXPECT_LE(g.last_frames, g.full_file_frames) << row.example;
  }
}

}  // namespace
