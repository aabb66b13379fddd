/*
 * Checks how the store numbers, validates, lists and deletes participants. Most tests go through
 * the StoreTest fixture, which gives each one a fresh store in its own temporary folder, so
 * automatic names start again at P001. The numbering rule is also called directly with a set of
 * taken names, which needs no store.
 */
#include "store_test_support.hpp"

#include "storage/identifiers.hpp"

#include <set>

namespace fs = std::filesystem;

using Participants = StoreTest;

TEST_F(Participants, DefaultPseudonymsFillTheSmallestFreeNumber) {
    EXPECT_EQ(store().create_participant(), "P001");
    EXPECT_EQ(store().create_participant(), "P002");
    EXPECT_EQ(store().create_participant(), "P003");
    EXPECT_TRUE(fs::is_directory(data_dir() / "participants" / "P002"));
    // Deletion frees the number: with P001 and P003 left, the smallest gap is 2. Once that is
    // filled, the next free number is 4.
    store().delete_participant("P002");
    EXPECT_FALSE(fs::exists(data_dir() / "participants" / "P002"));
    EXPECT_EQ(store().create_participant(), "P002");
    EXPECT_EQ(store().create_participant(), "P004");
}

TEST(DefaultPseudonym, TheThousandthHasFourDigits) {
    std::set<std::string> taken;
    // Each call sees the names inserted so far, so the loop takes 1 to 999 in order. Three digits
    // are a minimum width, not a limit.
    for (int n = 1; n <= 999; ++n) taken.insert(tavrin::next_default_pseudonym(taken));
    EXPECT_TRUE(taken.contains("P999"));
    EXPECT_EQ(tavrin::next_default_pseudonym(taken), "P1000");
    // A name that only looks like a number does not take it.
    EXPECT_EQ(tavrin::next_default_pseudonym({"P1", "P01", "p001"}), "P001");
}

TEST_F(Participants, PseudonymRule) {
    const std::string message = "Use a pseudonym of 1\u201332 letters, digits, underscores or hyphens.";
    // Underscores and hyphens are allowed inside a name but not in front, and 33 characters is one
    // over the limit. A pseudonym also names a folder under "participants", so a slash would
    // change the path.
    for (const std::string& bad : {std::string(33, 'a'), std::string("_lead"), std::string("two words"),
                                  std::string(""), std::string("-lead"), std::string("caf\xC3\xA9"),
                                  std::string("../x"), std::string("a/b")}) {
        try {
            store().create_participant(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const tavrin::InvalidArgument& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    for (const std::string& good : {std::string(32, 'a'), std::string("7"), std::string("Lab-3_b")}) {
        EXPECT_EQ(store().create_participant(good), good);
    }
    // Only the three good names are listed, so no refused one left a record behind.
    EXPECT_EQ(store().participants().size(), 3u);
}

TEST_F(Participants, DuplicateIdIsRefusedByNameAndStoresNothing) {
    // The second call passes no metadata, so a surviving age_band shows that the first record was
    // not overwritten.
    store().create_participant("Ana", tavrin::Json{{"age_band", "30-39"}});
    try {
        store().create_participant("Ana");
        FAIL();
    } catch (const tavrin::Error& error) {
        EXPECT_STREQ(error.what(), "Ana already exists");
    }
    const tavrin::Json list = store().participants();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["metadata"]["age_band"], "30-39");
}

TEST_F(Participants, ListedByIdWithMetadataAndSessionCounts) {
    // Zed is created first, so finding Ana at index 0 shows sorting by id rather than by creation.
    store().create_participant("Zed", tavrin::Json{{"age_band", "30-39"}});
    const std::string ana = store().create_participant("Ana");
    store().create_session(ana, "blind", false, nullptr);
    store().create_session(ana, "calibration", true, nullptr);
    const tavrin::Json list = store().participants();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("id"), "Ana");
    EXPECT_EQ(list[0].at("sessions"), 2);
    EXPECT_EQ(list[0].at("metadata"), tavrin::Json::object());
    EXPECT_EQ(list[1].at("id"), "Zed");
    EXPECT_EQ(list[1].at("sessions"), 0);
    EXPECT_EQ(list[1].at("metadata").at("age_band"), "30-39");
    EXPECT_TRUE(list[1].at("created").get<std::string>().ends_with("+00:00"));
}

TEST_F(Participants, UnknownParticipantDeletionNamesIt) {
    try {
        store().delete_participant("Nobody");
        FAIL();
    } catch (const tavrin::Error& error) {
        EXPECT_NE(std::string(error.what()).find("Nobody"), std::string::npos);
    }
}
