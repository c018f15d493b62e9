// The backups made in this run, in the order they were made, with a selection of one entry or none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class TBackupList {
 public:
  const std::vector<std::string>& Names() const noexcept { return names_; }
  std::size_t Count() const noexcept { return names_.size(); }
  bool Empty() const noexcept { return names_.empty(); }

  std::optional<std::size_t> Selection() const noexcept { return selection_; }
  bool HasSelection() const noexcept { return selection_.has_value(); }
  const std::string& SelectedName() const { return names_.at(selection_.value()); }
  // An index outside the list selects nothing.
  void Select(std::optional<std::size_t> index) noexcept {
    selection_ = (index && *index < names_.size()) ? index : std::nullopt;
  }

  void Add(std::string name) { names_.push_back(std::move(name)); }
  void RemoveSelected() {
    if (!selection_) return;
    names_.erase(names_.begin() + static_cast<std::ptrdiff_t>(*selection_));
    selection_.reset();
  }
  void Clear() noexcept {
    names_.clear();
    selection_.reset();
  }

 private:
  std::vector<std::string> names_;
  std::optional<std::size_t> selection_;
};
