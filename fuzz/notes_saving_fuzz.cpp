// The notes-saving rule: what a save appends for the text loaded from the file and the box's text, and a
// load, save, save again round on the fake file system.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>

#include "../tests/core/FakeFileSystem.h"
#include "FuzzCheck.h"
#include "core/backup/NotesFile.h"

namespace {

// Checks the append rule alone, then the same rule through a real load and two saves. The entry
// point splits the input into an optional file text and a box text and passes both to each check.
// The rule has three outcomes: the whole box when the loaded text is absent or not found in it,
// nothing when the two are equal, and otherwise the box minus one copy of the loaded text.
void CheckTextToAppend(const std::optional<std::string>& saved, const std::string& box,
                       std::string_view input) {
  const std::optional<std::string> appended = TNotesFile::TextToAppend(saved, box);
  if (!saved || box.find(*saved) == std::string::npos) {
    Require(appended == box, "the whole box is appended when the file holds none of it", input);
    return;
  }
  if (box.size() == saved->size()) {
    Require(!appended, "nothing is appended when the box holds just the loaded text", input);
    return;
  }
  Require(appended.has_value(), "something is appended when the box holds more than the loaded text", input);
  // The subtraction cannot wrap, since the loaded text was found inside the box.
  Require(appended->size() == box.size() - saved->size(),
          "the box's text beyond the loaded text is appended, no less and no more", input);
  bool removedOne = false;
  // Any copy may be the one taken out, overlapping ones included, hence the step of one byte. For
  // loaded "ab" and box "abxab", both "xab" and "abx" pass here.
  for (std::size_t at = box.find(*saved); at != std::string::npos && !removedOne;
       at = box.find(*saved, at + 1)) {
    removedOne = box.substr(0, at) + box.substr(at + saved->size()) == *appended;
  }
  Require(removedOne, "the appended text is the box with one whole copy of the loaded text taken out", input);
  // When the box starts with the loaded text the choice is fixed: "abxab" must give "xab".
  if (box.compare(0, saved->size(), *saved) == 0) {
    Require(*appended == box.substr(saved->size()), "text typed after the loaded text is appended as it is",
            input);
  }
}

// Load the fuzzed file, save the box, save it again: bytes already on disk stay, the second save adds
// nothing.
void CheckSaveRound(const std::optional<std::string>& file, const std::string& box, std::string_view input) {
  TFakeFileSystem fileSystem;
  const std::string path = "c:\\notes.txt";
  if (file) fileSystem.files[path] = *file;
  TNotesFile notes(fileSystem, TCodePage::Cp936(), path);
  const std::optional<std::string> loaded = notes.LoadNotes();
  Require(loaded.has_value() == file.has_value(), "text is loaded exactly when the file exists", input);

  // The rule is given the loaded text, not the file's raw bytes, because loading normalises line
  // breaks and cuts at a NUL. The expected file below still starts from the raw bytes.
  const std::optional<std::string> appended = TNotesFile::TextToAppend(loaded, box);
  notes.SaveNotes(box);
  const std::string before = file.value_or("");
  const std::string expected = appended ? before + *appended + "\r\n" : before;
  // The count has to come first, because operator[] would create the missing entry. File "a" and
  // box "ab" give "ab\r\n".
  Require(fileSystem.files.count(path) == (file || appended ? 1u : 0u) && fileSystem.files[path] == expected,
          "a save appends the rule's text and CR LF after the bytes already in the file", input);
  // The same object must now take the box as saved, even where the file holds more: file "abc" and
  // box "axc" leave "abcaxc\r\n", and this save must not add to it.
  notes.SaveNotes(box);
  Require(fileSystem.files[path] == expected, "saving the same box again appends nothing", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  FuzzedDataProvider provider(data, size);
  // Bit 0 decides whether a file exists, bit 1 whether the box is built around its text.
  const uint8_t shape = provider.ConsumeIntegral<uint8_t>();
  std::optional<std::string> saved;
  if (shape & 1) saved = provider.ConsumeRandomLengthString();
  std::string box;
  if (shape & 2) {
    // Most edits keep the loaded text whole somewhere in the box.
    box =
        provider.ConsumeRandomLengthString() + saved.value_or("") + provider.ConsumeRemainingBytesAsString();
  } else {
    box = provider.ConsumeRemainingBytesAsString();
  }
  CheckTextToAppend(saved, box, input);
  CheckSaveRound(saved, box, input);
  return 0;
}
