#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace tavrin {

// An interpretable union of WordNet lexicographer categories, offered as a `category` probe.
struct CategoryGroup {
    const char* key;
    const char* stimulus;
    const char* question;
    std::vector<std::string> categories;
};

const std::vector<CategoryGroup>& CATEGORY_GROUPS();
// Every group key mapped to the question shown to the participant.
const std::map<std::string, std::string>& CATEGORY_INSTRUCTIONS();

}  // namespace tavrin
