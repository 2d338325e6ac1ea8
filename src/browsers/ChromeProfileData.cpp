#include "browsers/ChromeProfileData.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

#include "browsers/BrowserFiles.h"
#include "browsers/LocalStorageFile.h"
#include "browsers/LocalStorageLevelDb.h"

namespace varolan {

namespace {

const std::string kPrefix = "chrome-extension_";
const std::string kSuffix = "_0.localstorage";

// The extension ID of a local-storage file name, or none for any other file.
std::optional<std::string> ExtensionIdOf(const std::string& name) {
    if (name.size() <= 32 || name.compare(0, kPrefix.size(), kPrefix) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return std::nullopt;
    }
    return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

// Plain files, hidden ones left out, in name order.
std::vector<std::string> PlainFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::error_code typeError;
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(typeError) && !name.empty() && name.front() != '.')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// {key: value, ...} in item order; a repeated key keeps its first place and its last value.
// An ordered JSON object finds a name by walking its members: filled through that, thousands
// of items would take seconds, so the names are indexed here and the members appended.
nlohmann::ordered_json ItemsObject(const std::vector<LocalStorageItem>& items) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
    std::unordered_map<std::string, size_t> index;
    for (const LocalStorageItem& item : items) {
        const auto [at, added] = index.emplace(item.key, members.size());
        if (added)
            members.emplace_back(item.key, item.value);
        else
            (members.begin() + static_cast<std::ptrdiff_t>(at->second))->second = item.value;
    }
    return object;
}

}  // namespace

std::string ChromePreferencesData(const std::string& profileFolder,
                                  const ProfileReadBudget& budget) {
    if (budget.Expired())
        return {};
    return ReadTextFileCrLf(profileFolder + "/Preferences", budget.limits().maxFileBytes)
        .value_or("");
}

std::string ChromeLocalStorageData(const std::string& profileFolder, ProfileReadBudget& budget) {
    const std::string folder = profileFolder + "/Local Storage";
    // The browser's current store first; the old per-extension files only for extensions it
    // does not hold (a profile that was migrated keeps its old files).
    ExtensionStorage storage =
        ReadLocalStorageLevelDb(folder + "/leveldb", budget).value_or(ExtensionStorage{});
    for (const std::string& name : PlainFileNames(folder)) {
        std::optional<std::string> id = ExtensionIdOf(name);
        if (!id || storage.count(*id) > 0 || budget.Expired())
            continue;
        std::optional<std::vector<LocalStorageItem>> items =
            ReadLocalStorageFile(folder + "/" + name, budget);
        if (items)
            storage[*id] = std::move(*items);
    }
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    for (const auto& [id, items] : storage)
        json[id] = ItemsObject(items);
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace varolan
