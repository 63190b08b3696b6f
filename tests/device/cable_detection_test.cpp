// Grouping, cable recognition, ordering, key resolution and monitor choice over
// hand-built listings, plus container id conversions.
#include "device/cable_detection.h"

#include <gtest/gtest.h>

#include "device/container_id.h"

namespace vellantro::device {
namespace {

// Hand-built endpoint lists go through the functions that pair a cable's two ends, find a stored
// cable again and choose a monitor output or a microphone. Identity rests on the parent id where
// there is one and on the container id otherwise; endpoints with an anonymous container and no
// parent belong to no group. The builders below make the lists, and a CableBinding or CableKey
// made from them stands for the selected cable. The last test covers the text and GUID forms of
// the container id that this matching relies on.
const ContainerId kDeviceA = containerIdFromText("{11111111-2222-3333-4444-555555555555}");
const ContainerId kDeviceB = containerIdFromText("{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}");

// Marks the endpoint active and leaves the loopback flag alone, so a test that needs an inactive
// endpoint or a loopback sets that field on the result.
EndpointInfo endpoint(EndpointFlow flow, std::u16string id, std::string name, ContainerId container,
                      std::string parent = {}, bool isDefault = false) {
    EndpointInfo e;
    e.flow = flow;
    e.id = std::move(id);
    e.name = std::move(name);
    e.containerId = container;
    e.parentId = std::move(parent);
    e.isDefault = isDefault;
    e.active = true;
    return e;
}

EndpointInfo render(std::u16string id, std::string name, ContainerId c, std::string parent = {},
                    bool isDefault = false) {
    return endpoint(EndpointFlow::Render, std::move(id), std::move(name), c, std::move(parent),
                    isDefault);
}

EndpointInfo capture(std::u16string id, std::string name, ContainerId c, std::string parent = {}) {
    return endpoint(EndpointFlow::Capture, std::move(id), std::move(name), c, std::move(parent));
}

// Case is folded for ASCII letters, so CABLE and Cable are equal, but look-alike letters from
// other scripts do not match. The row with two spaces shows that the space inside a keyword counts
// too.
TEST(CableKeywordTest, FoldsOnlyAsciiLetters) {
    struct Row {
        const char* name;
        bool cable;
    };
    const Row rows[] = {
        {"CABLE Input (VB-Audio Virtual Cable)", true},
        {"Voicemeeter Out B1", true},
        {"Monitor of Virtual Audio Cable", true},
        {"CABLE Output", true},
        {"Speakers (Realtek)", false},
        {"", false},
        // Fullwidth "ＣＡＢＬＥ" and Cyrillic "Саblе" look alike but are other letters.
        {"\xEF\xBC\xA3\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xAC\xEF\xBC\xA5 input", false},
        {"\xD0\xA1\xD0\xB0"
         "ble input",
         false},
        {"cable  input", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(containsCableKeyword(row.name), row.cable) << row.name;
    }
}

// The scores follow from two points for a cable name and one for having exactly one render and one
// capture endpoint: 2+1, 2+0, 0+1 and 0+0 give the 3, 2, 1 and 0 below. The best render endpoint
// is listed after the others, so its first place in the result has to come from the score.
TEST(CableCandidatesTest, GroupsCountsAndOrders) {
    const ContainerId kDeviceC = containerIdFromText("cccccccc-0000-0000-0000-000000000001");
    const ContainerId kDeviceD = containerIdFromText("dddddddd-0000-0000-0000-000000000001");
    const std::vector<EndpointInfo> list = {
        render(u"hdmi", "HDMI", kDeviceD),              // render only
        render(u"spk", "Speakers", kDeviceA),           // plain 1+1: score 1
        render(u"vm1", "Voicemeeter Input", kDeviceB),  // cable 2+1: score 2
        render(u"vm2", "Voicemeeter Aux Input", kDeviceB),
        render(u"big1", "Headset", kDeviceC),  // plain 2+1: score 0
        render(u"big2", "Headset chat", kDeviceC),
        render(u"vac", "CABLE Input (VB-Audio Virtual Cable)", {}, "ROOT\\VAC"),  // score 3
        capture(u"mic", "Microphone", kDeviceA),
        capture(u"vmout", "Voicemeeter Output", kDeviceB),
        capture(u"bigmic", "Headset mic", kDeviceC),
        capture(u"vaccap", "CABLE Output", {}, "ROOT\\VAC"),
    };
    const std::vector<CableCandidate> got = findCableCandidates(list);
    ASSERT_EQ(got.size(), 4u);
    // This pair has an empty container id and is joined by its parent id alone.
    EXPECT_EQ(got[0].render.id, u"vac");
    EXPECT_EQ(got[0].parentId, "ROOT\\VAC");
    EXPECT_EQ(cableScore(got[0]), 3);
    // Of two render endpoints in a group the first listed one represents it, and renderCount keeps
    // the number.
    EXPECT_EQ(got[1].render.id, u"vm1");
    EXPECT_EQ(got[1].renderCount, 2u);
    EXPECT_EQ(got[1].capture.id, u"vmout");
    EXPECT_EQ(cableScore(got[1]), 2);
    EXPECT_EQ(got[2].render.id, u"spk");
    EXPECT_FALSE(got[2].isCable);
    EXPECT_EQ(cableScore(got[2]), 1);
    EXPECT_EQ(got[3].render.id, u"big1");
    EXPECT_EQ(cableScore(got[3]), 0);
}

// Both pairs score 3. B stays first because its render endpoint is listed first, although its
// capture endpoint comes last.
TEST(CableCandidatesTest, EqualScoresKeepListingOrder) {
    const std::vector<EndpointInfo> list = {
        render(u"b", "Cable Input B", kDeviceB), render(u"a", "Cable Input A", kDeviceA),
        capture(u"ac", "Cable Output A", kDeviceA), capture(u"bc", "Cable Output B", kDeviceB)};
    const std::vector<CableCandidate> got = findCableCandidates(list);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].render.id, u"b");
    EXPECT_EQ(got[1].render.id, u"a");
}

TEST(CableCandidatesTest, ParentIdSeparatesEqualContainersAndAnonymousIdsNeverGroup) {
    // Same container, both without parent: one group.
    EXPECT_EQ(
        findCableCandidates({render(u"r", "x", kDeviceA), capture(u"c", "y", kDeviceA)}).size(),
        1u);
    // Same container, one with a parent: two groups, neither complete.
    EXPECT_TRUE(
        findCableCandidates({render(u"r", "x", kDeviceA, "P"), capture(u"c", "y", kDeviceA)})
            .empty());
    // Anonymous containers without a parent never form a group.
    for (const ContainerId& anonymous : {kZeroContainerId, kMachineContainerId}) {
        // The names match a keyword here, which shows that a cable-like name does not replace a
        // usable id.
        EXPECT_TRUE(findCableCandidates({render(u"r", "Cable Input", anonymous),
                                         capture(u"c", "Cable Output", anonymous)})
                        .empty());
    }
    // Inactive endpoints are skipped.
    EndpointInfo inactive = capture(u"c", "y", kDeviceA);
    inactive.active = false;
    // Without its capture end the group is incomplete, so the active render endpoint yields no
    // candidate either.
    EXPECT_TRUE(findCableCandidates({render(u"r", "x", kDeviceA), inactive}).empty());
}

TEST(ResolveCableTest, FindsBothEndsOrNothing) {
    const std::vector<EndpointInfo> list = {
        render(u"r", "Cable Input", kDeviceA), render(u"r2", "Cable Input 2", kDeviceA),
        capture(u"c", "Cable Output", kDeviceA), render(u"lonely", "Speakers", kDeviceB)};
    // CableKey takes the parent id first and the container id second. Two render endpoints share
    // this container, and the first listed is bound.
    const std::optional<CableBinding> b = resolveCable(list, CableKey{"", kDeviceA});
    ASSERT_TRUE(b);
    EXPECT_EQ(b->render.id, u"r");
    EXPECT_EQ(b->capture.id, u"c");
    EXPECT_EQ(b->containerId, kDeviceA);
    // Lost capture endpoint: no binding although the render endpoint is listed.
    EXPECT_FALSE(resolveCable(list, CableKey{"", kDeviceB}));
    EXPECT_FALSE(resolveCable(list, CableKey{"", kMachineContainerId}));
    EXPECT_FALSE(resolveCable(list, CableKey{"", kZeroContainerId}));
}

// A parent id in the key decides alone: the first row matches with a different container, the
// second fails with the same one. Without a parent in the key, the endpoint must have none either,
// and the containers must be equal and not anonymous.
TEST(ResolveCableTest, KeyMatchingRules) {
    struct Row {
        CableKey key;
        EndpointInfo e;
        bool match;
    };
    const Row rows[] = {
        {{"P", {}}, render(u"r", "", kDeviceB, "P"), true},
        {{"P", kDeviceA}, render(u"r", "", kDeviceA, "Q"), false},
        {{"", kDeviceA}, render(u"r", "", kDeviceA, "P"), false},
        {{"", kDeviceA}, render(u"r", "", kDeviceA), true},
        {{"", kDeviceA}, render(u"r", "", kDeviceB), false},
        {{"", kMachineContainerId}, render(u"r", "", kMachineContainerId), false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(keyMatches(row.key, row.e), row.match) << row.key.parentId;
    }
    CableCandidate c;
    c.parentId = "P";
    c.containerId = kDeviceA;
    EXPECT_EQ(cableKeyOf(c), (CableKey{"P", kDeviceA}));
}

TEST(ChooseMonitorTest, PrefersDefaultOutsideTheCable) {
    // Two render endpoints carry the default flag, the cable among them, and so does a capture
    // endpoint; only the speakers are both default and allowed.
    const std::vector<EndpointInfo> list = {
        render(u"cable", "Cable Input", kDeviceA, "", true), render(u"hp", "Headphones", kDeviceB),
        render(u"spk", "Speakers", kMachineContainerId, "", true),
        endpoint(EndpointFlow::Capture, u"mic", "Mic", kDeviceB, "", true)};
    // The braces take the container id before the parent id, the reverse of CableKey.
    CableBinding cable{kDeviceA, "", list[0], {}};
    EXPECT_EQ(chooseMonitorEndpoint(list, cable)->id, u"spk");
    // No default: the first remaining render endpoint; none at all: nothing.
    EXPECT_EQ(chooseMonitorEndpoint({list[0], list[1]}, cable)->id, u"hp");
    EXPECT_FALSE(chooseMonitorEndpoint({list[0], list[3]}, cable));
}

TEST(ChooseMonitorTest, NeverPlaysIntoTheCableWhateverItsIds) {
    // The cable is the default output and its container id says nothing (zero on
    // PulseAudio, the machine's id on Windows when unknown): it is excluded by its own
    // id, and on PulseAudio by the parent its sink shares with its monitor.
    for (const ContainerId& anonymous : {kZeroContainerId, kMachineContainerId}) {
        // Both endpoints have the same anonymous container, so excluding by container would lose
        // the speakers as well.
        const std::vector<EndpointInfo> machine = {
            render(u"cable", "Cable Input", anonymous, "", true),
            render(u"other", "Speakers", anonymous)};
        CableBinding onMachine{anonymous, "", machine[0], {}};
        EXPECT_EQ(chooseMonitorEndpoint(machine, onMachine)->id, u"other");
        EXPECT_FALSE(chooseMonitorEndpoint({machine[0]}, onMachine)) << "only the cable: off";
    }
    // cable_b differs from the bound endpoint in its id, so only the shared parent can rule it
    // out; it stands before the speakers and would otherwise be picked.
    const std::vector<EndpointInfo> pulse = {
        render(u"vellantro_cable", "Virtual Audio Cable", kZeroContainerId, "sink:vellantro_cable",
               true),
        render(u"cable_b", "Second input of the cable", kZeroContainerId, "sink:vellantro_cable"),
        render(u"speakers", "Speakers", kZeroContainerId, "sink:speakers")};
    CableBinding cable{kZeroContainerId, "sink:vellantro_cable", pulse[0], {}};
    EXPECT_EQ(chooseMonitorEndpoint(pulse, cable)->id, u"speakers");
}

// The order tried is the preferred microphone, the system default, then the first suitable one in
// the list. The cable's side is refused at each step, a preferred endpoint must still be active,
// and a loopback is not picked as a fallback but may be named by the user.
TEST(ChooseMicrophoneTest, NeverRecordsTheCable) {
    const EndpointInfo cableRender =
        render(u"vellantro_cable", "Virtual Audio Cable", kZeroContainerId, "sink:vellantro_cable");
    // The loopback flag is not set here, so this endpoint has to be kept out as a side of the
    // cable and not by the loopback rule.
    EndpointInfo cableMonitor =
        capture(u"vellantro_cable.monitor", "Monitor of Virtual Audio Cable", kZeroContainerId,
                "sink:vellantro_cable");
    EndpointInfo headset = capture(u"headset", "Headset", kDeviceB, "card:usb");
    EndpointInfo builtIn = capture(u"builtin", "Built-in", kZeroContainerId, "card:pci");
    const CableBinding cable{kZeroContainerId, "sink:vellantro_cable", cableRender, cableMonitor};

    EndpointInfo defaultMonitor = cableMonitor;
    defaultMonitor.isDefault = true;
    EndpointInfo defaultBuiltIn = builtIn;
    defaultBuiltIn.isDefault = true;
    EndpointInfo speakerMonitor =
        capture(u"speakers.monitor", "Monitor of Speakers", kZeroContainerId, "sink:speakers");
    speakerMonitor.loopback = true;
    EndpointInfo goneHeadset = headset;
    goneHeadset.active = false;

    struct Row {
        const char* what;
        std::vector<EndpointInfo> list;
        std::u16string preferred;
        std::u16string expected;  // empty: none
        MicrophoneChoice choice;
    };
    const Row rows[] = {
        {"default is the cable's monitor: the next microphone",
         {cableRender, defaultMonitor, headset, builtIn},
         u"",
         u"headset",
         MicrophoneChoice::DefaultIsCable},
        {"the preferred microphone wins over the default",
         {cableRender, cableMonitor, headset, defaultBuiltIn},
         u"headset",
         u"headset",
         MicrophoneChoice::Preferred},
        {"a preferred cable side is refused",
         {cableRender, cableMonitor, headset, defaultBuiltIn},
         u"vellantro_cable.monitor",
         u"builtin",
         MicrophoneChoice::SystemDefault},
        {"a preferred microphone that is gone: the default",
         {cableRender, cableMonitor, goneHeadset, defaultBuiltIn},
         u"headset",
         u"builtin",
         MicrophoneChoice::SystemDefault},
        {"only the cable", {cableRender, defaultMonitor}, u"", u"", MicrophoneChoice::NoMicrophone},
        {"another output's monitor is no microphone",
         {cableRender, defaultMonitor, speakerMonitor, builtIn},
         u"",
         u"builtin",
         MicrophoneChoice::DefaultIsCable},
        {"only loopbacks besides the cable",
         {cableRender, defaultMonitor, speakerMonitor},
         u"",
         u"",
         MicrophoneChoice::NoMicrophone},
        {"but the user may choose one",
         {cableRender, defaultMonitor, speakerMonitor},
         u"speakers.monitor",
         u"speakers.monitor",
         MicrophoneChoice::Preferred},
    };
    // Endpoint and choice are both compared, because one endpoint can be reached for different
    // reasons: the built-in one appears as SystemDefault and as DefaultIsCable.
    for (const Row& row : rows) {
        const MicrophonePick pick = chooseMicrophone(row.list, &cable, row.preferred);
        EXPECT_EQ(pick.choice, row.choice) << row.what;
        EXPECT_EQ(pick.endpoint ? pick.endpoint->id : u"", row.expected) << row.what;
    }

    // The list offered to the user: the default first, never the cable's side; with no
    // cable bound every capture endpoint is offered.
    const std::vector<EndpointInfo> list = {cableRender, cableMonitor, headset, defaultBuiltIn};
    const std::vector<EndpointInfo> offered = microphoneCandidates(list, &cable);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, u"builtin");
    EXPECT_EQ(offered[1].id, u"headset");
    // Three remain: the cable's monitor, the headset and the built-in microphone. A null cable
    // excludes nothing.
    EXPECT_EQ(microphoneCandidates(list, nullptr).size(), 3u);
}

TEST(ContainerIdTest, TextAndGuidAgree) {
    const std::uint8_t data4[8] = {0xB3, 0xAB, 0xAE, 0x9E, 0x1F, 0xAE, 0xFC, 0x6C};
    const ContainerId fromGuid = containerIdFromGuid(0x8C7ED206, 0x3F8A, 0x4827, data4);
    // Braces and letter case do not matter on input; the text written back has braces and
    // capitals.
    EXPECT_EQ(containerIdFromText("{8c7ed206-3f8a-4827-b3ab-ae9e1faefc6c}"), fromGuid);
    EXPECT_EQ(containerIdFromText("8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C"), fromGuid);
    // The bytes are kept in the order of the text, high byte first. A GUID on a little-endian
    // machine has 0x06 first in memory, so it cannot be copied as it lies.
    EXPECT_EQ(fromGuid[0], 0x8C);
    EXPECT_EQ(containerIdToText(fromGuid), "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}");
    EXPECT_EQ(containerIdFromText("{00000000-0000-0000-FFFF-FFFFFFFFFFFF}"), kMachineContainerId);
    // Missing hyphens, an unclosed brace, a letter beyond F, a wrong separator, round brackets and
    // empty text give the zero id. That id forms no group without a parent, so bad text cannot tie
    // unrelated endpoints together.
    for (const char* bad :
         {"8c7ed2063f8a4827b3abae9e1faefc6c", "{8c7ed206-3f8a-4827-b3ab-ae9e1faefc6c",
          "8c7ed206-3f8a-4827-b3ab-ae9e1faefc6g", "8c7ed206+3f8a-4827-b3ab-ae9e1faefc6c",
          "(8c7ed206-3f8a-4827-b3ab-ae9e1faefc6c)", ""}) {
        EXPECT_EQ(containerIdFromText(bad), kZeroContainerId) << bad;
    }
}

}  // namespace
}  // namespace vellantro::device
