/*
 * Holds the fixed table of category groups and a lookup from group key to question derived from
 * it. Each group joins a stimulus text and a question with the lexicographer categories it covers.
 * Both tables are built on first use and handed out by reference, so they can be called during the
 * start-up of other static objects and the references stay valid while the program runs.
 */
#include "inference/category_groups.hpp"

namespace tavrin {

// Groups may overlap: "noun.food" counts as both an object and food, and "verb.consumption" as
// both food and an action. Membership in one group therefore says nothing against another, and the
// groups must not be treated as a partition of the vocabulary.
const std::vector<CategoryGroup>& CATEGORY_GROUPS() {
    static const std::vector<CategoryGroup> groups{
        {"living", "LIVING THING", "Consider whether your word names an animal, bird, insect or plant.", {"noun.animal", "noun.plant"}},
        {"person", "A PERSON", "Consider whether your word names a person, a group of people, or a role.", {"noun.person", "noun.group"}},
        {"physical", "AN OBJECT", "Consider whether your word names something you could touch or hold.",
         {"noun.artifact", "noun.object", "noun.body", "noun.food", "noun.substance", "noun.plant", "noun.animal"}},
        {"edible", "FOOD OR DRINK", "Consider whether your word names something to eat or drink.", {"noun.food", "verb.consumption"}},
        {"place", "A PLACE", "Consider whether your word names a place or location.", {"noun.location"}},
        {"action", "AN ACTION", "Consider whether your word describes an action or something someone does.",
         {"verb.motion", "verb.contact", "verb.change", "verb.social", "verb.creation", "verb.competition", "verb.body",
          "verb.possession", "verb.consumption"}},
        {"feeling", "A FEELING", "Consider whether your word names a feeling, emotion or state of mind.",
         {"noun.feeling", "verb.emotion", "noun.state", "noun.motive"}},
        {"idea", "AN IDEA", "Consider whether your word is about communication, language or thinking.",
         {"noun.communication", "verb.communication", "noun.cognition", "verb.cognition"}},
        {"quality", "A QUALITY", "Consider whether your word describes a quality of something.", {"adj.all", "adj.pert", "adj.ppl", "adv.all"}},
        {"measure", "AN AMOUNT", "Consider whether your word is about time, number or amount.", {"noun.time", "noun.quantity", "noun.relation"}},
        {"event", "AN EVENT", "Consider whether your word names an event, process or natural happening.",
         {"noun.event", "noun.process", "noun.phenomenon", "verb.weather"}},
        {"property", "PROPERTY", "Consider whether your word is about money, ownership or property.", {"noun.possession", "verb.possession"}},
    };
    return groups;
}

// Derived from the table above, so a changed question needs editing in one place only; "place",
// for instance, maps to the question about a place or location.
const std::map<std::string, std::string>& CATEGORY_INSTRUCTIONS() {
    static const std::map<std::string, std::string> instructions = [] {
        std::map<std::string, std::string> map;
        // The first entry would win if a key came up twice, so a new group needs a key of its own.
        for (const auto& group : CATEGORY_GROUPS()) map.emplace(group.key, group.question);
        return map;
    }();
    return instructions;
}

}  // namespace tavrin
