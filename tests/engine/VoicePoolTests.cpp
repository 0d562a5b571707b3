/*
 * Tests the fixed voice pool of VyVoiceManager and the bookkeeping that voice users and patch
 * accounting keep on it. TestUser stands in for an instrument: it counts stopVoice calls and, when
 * fades is set, only marks voices so that its process() frees them later. expectConsistent walks
 * the pool's active and free lists, each user's list and each patch's list, and checks links,
 * owners, counts and the voice limit. The scenarios cover allocation order, stealing by priority,
 * user, patch and polyphony limits, CPU-overload trimming, foreign and repeated frees, a
 * no-heap-allocation run, a seeded stress run, and how voice records sit inside or beside a pool
 * block.
 */
#include "engine/VyVoice.h"

#include "platform/Random.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

using namespace Rux::Vy;

namespace {

// The priority a freshly taken voice carries. The steal tests show such voices are taken only when
// every active voice has it.
constexpr float kUnrendered = 999999.9f;

// An instrument's voice-pool side. With fades set it only marks stopped voices
// (state 0) and frees them at its next process(), as real instruments do.
class TestUser : public VyVoiceUser {
public:
    // Records every stop. Without fades, the base class frees the voice at once; with fades, the
    // voice stays in all lists until process().
    void stopVoice(VyVoice* voice, int* report) override {
        ++stopCalls;
        lastStopped = voice;
        if (fades) voice->state = 0;
        else VyVoiceUser::stopVoice(voice, report);
    }

    // What an instrument does once a voice has ended.
    void release(VyVoice* voice) {
        // A voice that is not in this user's list is not freed.
        if (removeFromUserList(voice)) freeVoice(voice);
    }

    // Frees the voices that finished fading.
    void process() {
        VyVoice* voice = voiceHead;
        while (voice) {
            // The next pointer is read first, because release unlinks the voice and its nextInUser
            // can no longer be followed.
            VyVoice* next = voice->nextInUser;
            if (voice->state == 0) release(voice);
            voice = next;
        }
    }

    // Returns the voices head first, which is newest first, since each allocation goes to the head
    // of the user's list.
    std::vector<VyVoice*> voices() const {
        std::vector<VyVoice*> list;
        for (VyVoice* voice = voiceHead; voice; voice = voice->nextInUser) list.push_back(voice);
        return list;
    }

    bool holds(const VyVoice* voice) const {
        for (VyVoice* v = voiceHead; v; v = v->nextInUser) {
            if (v == voice) return true;
        }
        return false;
    }

    // Chooses between freeing on stop and only marking the voice as state 0.
    bool fades = false;
    // Lets tests tell whether a limit stopped one of this user's voices.
    int stopCalls = 0;
    VyVoice* lastStopped = nullptr;
};

// Every list of the pool, the users and the patches agrees with its counts
// and with the owners recorded in the voices.
void expectConsistent(const VyVoiceManager& pool, std::initializer_list<const TestUser*> users,
                      std::initializer_list<const PatchVoiceAccounting*> patches) {
    // Each walk is bounded by kVoiceCount, so a cycle in a list fails the assertion instead of
    // looping forever.
    int active = 0;
    const VyVoiceManager::Entry* previous = nullptr;
    for (const VyVoiceManager::Entry* entry = pool.activeHead; entry; entry = entry->next) {
        ASSERT_LE(++active, VyVoiceManager::kVoiceCount);
        // Only the active list is checked for back links; the free list is walked forward only.
        EXPECT_EQ(entry->prev, previous);
        EXPECT_NE(entry->user, nullptr);
        EXPECT_EQ(entry->voice->owner, entry->user);
        previous = entry;
    }
    EXPECT_EQ(active, pool.activeCount);
    int free = 0;
    for (const VyVoiceManager::Entry* entry = pool.freeHead; entry; entry = entry->next) {
        ASSERT_LE(++free, VyVoiceManager::kVoiceCount);
        EXPECT_EQ(entry->user, nullptr);
        EXPECT_EQ(entry->voice->owner, nullptr);
    }
    // Every voice is on exactly one of the two pool lists, so the free count is the total minus
    // the active count.
    EXPECT_EQ(free, VyVoiceManager::kVoiceCount - pool.activeCount);

    int held = 0;
    for (const TestUser* user : users) {
        int count = 0;
        for (VyVoice* voice = user->voiceHead; voice; voice = voice->nextInUser) {
            ASSERT_LE(++count, VyVoiceManager::kVoiceCount);
            EXPECT_EQ(voice->owner, user);
        }
        EXPECT_EQ(count, user->voiceCount);
        held += count;
    }
    // Passes only if every owner of an active voice is among the listed users, so each test must
    // pass all of its users.
    EXPECT_EQ(held, pool.activeCount);

    for (const PatchVoiceAccounting* patch : patches) {
        int count = 0;
        for (VyVoice* voice = patch->voiceHead; voice; voice = voice->nextInPatch) {
            ASSERT_LE(++count, VyVoiceManager::kVoiceCount);
            ASSERT_NE(voice->owner, nullptr);
            EXPECT_EQ(voice->owner->patch, patch);
        }
        EXPECT_EQ(count, patch->voiceCount);
    }
    // The limit is the smaller of the two caps. For example, a maxPolyphony of 64 and a cpuCap of
    // 1024 give 64.
    EXPECT_EQ(pool.voiceLimit, pool.maxPolyphony < pool.cpuCap ? pool.maxPolyphony : pool.cpuCap);
}

class VoicePool : public ::testing::Test {
protected:
    void SetUp() override {
        // A new patch defaults to 32 voices (the patch-limit test asserts it), which would cut in
        // before the pool's own limits.
        patch.maxPolyphony = 0;  // no patch limit unless a test sets one
        a.attach(&patch);
        b.attach(&patch);
    }

    std::vector<VyVoice*> allocate(TestUser& user, int count) {
        std::vector<VyVoice*> list;
        for (int i = 0; i < count; ++i) list.push_back(user.allocateVoice(0, nullptr));
        return list;
    }

    void setAllPriorities(float priority) {
        // Covers all 1024 blocks, free ones included, so every candidate has a known priority.
        for (int i = 0; i < VyVoiceManager::kVoiceCount; ++i) pool->voiceAt(i)->priority = priority;
    }

    // The pool is declared before patch because patch's initializer reads pool.get(). Members are
    // destroyed in reverse order, so a and b go before patch and pool.
    std::unique_ptr<VyVoiceManager> pool = std::make_unique<VyVoiceManager>();
    PatchVoiceAccounting patch{.voiceManager = pool.get()};
    TestUser a;
    TestUser b;
};

} // namespace

TEST_F(VoicePool, StartsWithZeroedVoicesOnAFreeListInIndexOrder) {
    EXPECT_EQ(pool->activeCount, 0);
    EXPECT_EQ(pool->voiceLimit, 1024);
    EXPECT_EQ(pool->maxPolyphony, 1024);
    EXPECT_EQ(pool->cpuCap, 1024);
    for (int i = 0; i < VyVoiceManager::kVoiceCount; ++i) {
        const VyVoice* voice = pool->voiceAt(i);
        ASSERT_EQ(voice->poolIndex, i);
        ASSERT_EQ(voice->owner, nullptr);
        const auto* bytes = reinterpret_cast<const unsigned char*>(voice);
        // Each block spans kPoolVoiceBytes, and everything after the VyVoice header starts zeroed.
        for (size_t k = sizeof(VyVoice); k < static_cast<size_t>(kPoolVoiceBytes); ++k) ASSERT_EQ(bytes[k], 0);
    }
    // An index outside 0..1023 gives null rather than a block.
    EXPECT_EQ(pool->voiceAt(1024), nullptr);
    EXPECT_EQ(pool->voiceAt(-1), nullptr);

    a.setPriority(2);
    auto voices = allocate(a, 3);
    // The free list hands blocks out in index order, starting at 0.
    EXPECT_EQ(voices[0]->poolIndex, 0);
    EXPECT_EQ(voices[2]->poolIndex, 2);
    EXPECT_EQ(voices[2]->state, 4);
    EXPECT_EQ(voices[2]->priority, kUnrendered);
    EXPECT_EQ(voices[2]->basePriority, 3.0f);  // patch 1 + user 2
    // Each new voice goes to the head of both the user's list and the patch's list.
    EXPECT_EQ(a.voices(), (std::vector<VyVoice*>{voices[2], voices[1], voices[0]}));
    EXPECT_EQ(patch.voiceHead, voices[2]);
    EXPECT_EQ(patch.voiceCount, 3);
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, AFullPoolStealsTheLowestPriorityMostRecentlyTakenFirst) {
    auto voices = allocate(a, 1024);
    setAllPriorities(5.0f);
    voices[100]->priority = 2.0f;
    voices[200]->priority = 2.0f;

    VyVoice* stolen = b.allocateVoice(0, nullptr);
    EXPECT_EQ(stolen, voices[200]);  // of two equal ones, the one taken later
    EXPECT_EQ(stolen->owner, &b);
    // A stolen voice is reset to unrendered for its new owner.
    EXPECT_EQ(stolen->priority, kUnrendered);
    EXPECT_FALSE(a.holds(stolen));
    EXPECT_EQ(a.voiceCount, 1023);
    EXPECT_EQ(b.voiceCount, 1);
    EXPECT_EQ(pool->activeCount, 1024);
    expectConsistent(*pool, {&a, &b}, {&patch});

    // A voice not rendered yet goes only when every voice is unrendered.
    voices[100]->priority = 5.0f;
    voices[300]->priority = 4.0f;
    EXPECT_EQ(b.allocateVoice(0, nullptr), voices[300]);
    setAllPriorities(kUnrendered);
    // Once all voices are equal and unrendered, the head of the active list goes, which is the
    // voice taken most recently.
    EXPECT_EQ(b.allocateVoice(0, nullptr), voices[1023]);  // the head of the active list
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, TheUsersMaximumStopsOneOfItsOwnVoicesFirst) {
    // With a limit of 2, a third request must first stop one of a's own voices.
    a.setMaxVoices(2);
    auto two = allocate(a, 2);
    VyVoice* third = a.allocateVoice(0, nullptr);
    EXPECT_EQ(a.lastStopped, two[0]);  // equal priorities: the older one
    EXPECT_EQ(third, two[0]);          // it was back in the pool before the request
    EXPECT_EQ(a.voiceCount, 2);
    EXPECT_EQ(pool->activeCount, 2);
    expectConsistent(*pool, {&a, &b}, {&patch});

    // A cut voice neither counts nor is taken: with one live voice of the two
    // allowed, a request stops nothing.
    two[1]->state = 0;
    const int stops = a.stopCalls;
    VyVoice* fourth = a.allocateVoice(0, nullptr);
    EXPECT_EQ(a.stopCalls, stops);
    // Then the live voices, released before held, else the oldest.
    third->state = 1;
    fourth->priority = 0.5f;  // the level part does not count
    // third is the only voice in state 1, so it is stopped even though fourth now has the lower
    // priority.
    a.allocateVoice(0, nullptr);
    EXPECT_EQ(a.lastStopped, third);
    expectConsistent(*pool, {&a, &b}, {&patch});

    // An instrument that fades keeps the stopped voice until it ends.
    b.fades = true;
    b.setMaxVoices(1);
    // b fades, so a second request stops first but leaves it counted until process() frees it.
    VyVoice* first = b.allocateVoice(0, nullptr);
    b.allocateVoice(0, nullptr);
    EXPECT_EQ(b.lastStopped, first);
    EXPECT_EQ(b.voiceCount, 2);
    b.process();
    EXPECT_EQ(b.voiceCount, 1);
    expectConsistent(*pool, {&a, &b}, {&patch});
}

// The patch limit counts and takes only live voices: released before held,
// a lower priority setting first, else the oldest; a voice's level (the
// fraction of its priority) is not weighed, so that the newest notes of a
// burst sound.
TEST_F(VoicePool, ThePatchLimitStopsTheOldestOfItsLowestStateLiveVoices) {
    struct Case {
        const char* what;
        int released;     // index of a released voice, -1 none
        int cut;          // index of a cut voice, -1 none
        int lowSetting;   // index of a voice with a lower priority setting, -1 none
        int expectedStopped;  // index into the 32 voices, oldest first; -1 none
    };
    const Case cases[] = {
        {"equal voices: the oldest", -1, -1, -1, 0},
        {"a released voice goes first", 20, -1, -1, 20},
        {"a lower priority setting goes before an older voice", -1, -1, 12, 12},
        {"a cut voice has made room already", -1, 5, -1, -1},
    };
    for (const Case& c : cases) {
        auto localPool = std::make_unique<VyVoiceManager>();
        PatchVoiceAccounting localPatch{.voiceManager = localPool.get()};
        ASSERT_EQ(localPatch.maxPolyphony, 32);
        TestUser x, y;
        x.attach(&localPatch);
        y.attach(&localPatch);
        std::vector<VyVoice*> voices;
        // The voices alternate between x and y, so the patch limit must choose across both users.
        for (int i = 0; i < 32; ++i) voices.push_back((i % 2 ? y : x).allocateVoice(0, nullptr));
        // Rendered levels that grow towards the newest, as in a burst of attacks.
        for (int i = 0; i < 32; ++i) voices[static_cast<size_t>(i)]->priority = 6.0f - 0.01f * static_cast<float>(i);
        if (c.released >= 0) voices[static_cast<size_t>(c.released)]->state = 1;
        if (c.cut >= 0) voices[static_cast<size_t>(c.cut)]->state = 0;
        // Lowering basePriority changes the priority setting but leaves the rendered level as it
        // is.
        if (c.lowSetting >= 0) voices[static_cast<size_t>(c.lowSetting)]->basePriority -= 1.0f;

        VyVoice* granted = x.allocateVoice(0, nullptr);
        ASSERT_NE(granted, nullptr) << c.what;
        // The granted voice goes to the head of the patch list whether or not a voice was stopped.
        EXPECT_EQ(localPatch.voiceHead, granted) << c.what;
        if (c.expectedStopped < 0) {
            EXPECT_EQ(x.stopCalls + y.stopCalls, 0) << c.what;
            // The cut voice still sits in the patch list, so the new one makes 33.
            EXPECT_EQ(localPatch.voiceCount, 33) << c.what;
        } else {
            const VyVoice* stopped = voices[static_cast<size_t>(c.expectedStopped)];
            EXPECT_EQ(x.stopCalls + y.stopCalls, 1) << c.what;
            EXPECT_TRUE(x.lastStopped == stopped || y.lastStopped == stopped) << c.what;
            EXPECT_EQ(localPatch.voiceCount, 32) << c.what;
        }
        expectConsistent(*localPool, {&x, &y}, {&localPatch});
    }
}

TEST_F(VoicePool, OverloadRemovesOneVoicePerBlockDownToSixteen) {
    auto voices = allocate(a, 40);
    for (int i = 0; i < 40; ++i) voices[static_cast<size_t>(i)]->priority = 10.0f + static_cast<float>(i % 7);
    voices[23]->priority = 1.0f;

    // One overloaded block removes the lowest-priority voice directly, without calling the owner's
    // stopVoice, and sets cpuCap to the count that is left: 40 - 1 = 39.
    pool->limitVoicesForCpuLoad(true, false, 512);  // hard
    EXPECT_EQ(pool->activeCount, 39);
    EXPECT_EQ(pool->cpuCap, 39);
    EXPECT_EQ(pool->voiceLimit, 39);
    EXPECT_EQ(voices[23]->owner, nullptr);
    EXPECT_FALSE(a.holds(voices[23]));
    EXPECT_EQ(a.stopCalls, 0);
    expectConsistent(*pool, {&a, &b}, {&patch});

    // No growth while overloaded: a new request steals.
    a.allocateVoice(0, nullptr);
    EXPECT_EQ(pool->activeCount, 39);

    // Going from 39 to 16 takes 23 blocks at one voice per block; the remaining blocks remove
    // nothing more.
    for (int block = 0; block < 40; ++block) pool->limitVoicesForCpuLoad(true, false, 512);
    EXPECT_EQ(pool->activeCount, 16);
    EXPECT_EQ(pool->voiceLimit, 16);
    expectConsistent(*pool, {&a, &b}, {&patch});

    pool->setMaxPolyphony(64);
    // When a block is no longer overloaded, cpuCap returns to 1024, so the limit is min(64, 1024)
    // = 64.
    pool->limitVoicesForCpuLoad(false, false, 512);
    EXPECT_EQ(pool->cpuCap, 1024);
    EXPECT_EQ(pool->voiceLimit, 64);
}

TEST_F(VoicePool, SoftOverloadLetsTheOwnerFadeTheVoice) {
    a.fades = true;
    auto voices = allocate(a, 40);
    for (VyVoice* voice : voices) voice->priority = 10.0f;
    voices[5]->priority = 2.0f;
    // A soft overload asks the owner to stop the voice. The fading voice keeps its place until
    // a.process() frees it.
    pool->limitVoicesForCpuLoad(true, true, 512);
    EXPECT_EQ(a.lastStopped, voices[5]);
    EXPECT_EQ(voices[5]->state, 0);
    EXPECT_EQ(pool->activeCount, 40);  // the fading voice still counts
    EXPECT_EQ(pool->voiceLimit, 40);
    a.process();
    EXPECT_EQ(pool->activeCount, 39);
    pool->limitVoicesForCpuLoad(false, true, 512);
    EXPECT_EQ(pool->voiceLimit, 1024);
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, OverloadWithFewVoicesOnlyCapsAtSixteen) {
    allocate(a, 10);
    // With only 10 voices active, nothing is removed, and the cap is raised to the floor of 16
    // rather than set to 10.
    pool->limitVoicesForCpuLoad(true, false, 256);
    EXPECT_EQ(pool->activeCount, 10);
    EXPECT_EQ(pool->cpuCap, 16);
    EXPECT_EQ(pool->voiceLimit, 16);
    EXPECT_EQ(a.stopCalls, 0);
    allocate(b, 10);
    // Only 6 of the 10 requests find room; the other 4 steal.
    EXPECT_EQ(pool->activeCount, 16);  // beyond the cap requests steal
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, MaxPolyphonySetsTheLimit) {
    pool->setMaxPolyphony(32);
    EXPECT_EQ(pool->voiceLimit, 32);
    // The 33rd request steals, so the active count stays at 32.
    allocate(a, 33);
    EXPECT_EQ(pool->activeCount, 32);
    EXPECT_EQ(a.voiceCount, 32);
    // Values above the pool size are clamped to 1024.
    pool->setMaxPolyphony(5000);
    EXPECT_EQ(pool->maxPolyphony, 1024);
    EXPECT_EQ(pool->voiceLimit, 1024);
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, FreeingAndForeignVoicesLeaveThePoolIntact) {
    a.freeAllVoices();  // empty: nothing happens
    EXPECT_EQ(a.voiceCount, 0);
    EXPECT_EQ(pool->activeCount, 0);

    auto mine = allocate(a, 3);
    auto theirs = allocate(b, 2);
    // Operations on b's voices through a find nothing in a's list, so b keeps both voices.
    EXPECT_EQ(a.unlinkVoice(theirs[0]), nullptr);
    a.VyVoiceUser::stopVoice(theirs[0], nullptr);
    a.freeVoice(theirs[1]);
    EXPECT_EQ(b.voiceCount, 2);
    EXPECT_EQ(theirs[1]->owner, &b);
    expectConsistent(*pool, {&a, &b}, {&patch});

    int report[2] = {0, 0};
    mine[1]->note = 61;
    // The base stopVoice writes the note and 4 into the report and puts the voice back in the
    // pool, so the returnVoice below finds it already free.
    a.VyVoiceUser::stopVoice(mine[1], report);
    EXPECT_EQ(report[0], 61);
    EXPECT_EQ(report[1], 4);
    pool->returnVoice(mine[1]);  // already free: ignored
    expectConsistent(*pool, {&a, &b}, {&patch});

    a.freeAllVoices();
    EXPECT_EQ(a.voiceHead, nullptr);
    EXPECT_EQ(pool->activeCount, 2);
    {
        // The scoped user's destructor returns its 5 voices, so the pool and patch counts fall
        // back to 2.
        TestUser leaving;
        leaving.attach(&patch);
        allocate(leaving, 5);
        EXPECT_EQ(pool->activeCount, 7);
    }
    EXPECT_EQ(pool->activeCount, 2);  // the destructor gave them back
    EXPECT_EQ(patch.voiceCount, 2);

    TestUser unattached;
    // Without attach there is no patch and so no pool: the request gives null and changes nothing.
    EXPECT_EQ(unattached.allocateVoice(0, nullptr), nullptr);
    EXPECT_EQ(unattached.voiceCount, 0);
    expectConsistent(*pool, {&a, &b}, {&patch});
}

TEST_F(VoicePool, TakingStealingAndLimitingAllocateNothing) {
    // The limited patch has the default of 32, below the user's 40, so both limits and stealing
    // are exercised.
    PatchVoiceAccounting limited{.voiceManager = pool.get()};
    VyVoiceUser user;
    user.attach(&limited);
    user.setMaxVoices(40);
    // Heap allocations are counted from here on: taking, stealing, stopping and CPU limiting must
    // all work inside the fixed pool.
    rux::test::AllocationScope scope;
    for (int i = 0; i < 2000; ++i) {
        VyVoice* voice = user.allocateVoice(0, nullptr);
        voice->priority = static_cast<float>(i % 13);
        if (i % 5 == 0) user.stopVoice(voice, nullptr);
        // Every 50th step runs a CPU-limit pass; it is overloaded on every 100th step and soft on
        // steps that are multiples of 3.
        if (i % 50 == 0) pool->limitVoicesForCpuLoad(i % 100 == 0, i % 3 == 0, 512);
    }
    user.freeAllVoices();
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_EQ(pool->activeCount, 0);
}

// Random requests, releases, fades, priorities and overloads over two patches
// and three users: the lists always agree.
TEST(VoicePoolStress, ListsStayConsistentUnderRandomUse) {
    auto pool = std::make_unique<VyVoiceManager>();
    PatchVoiceAccounting first{.voiceManager = pool.get()}, second{.voiceManager = pool.get()};
    TestUser x, y, z;
    x.attach(&first);
    y.attach(&first);
    z.attach(&second);
    z.fades = true;
    TestUser* users[] = {&x, &y, &z};
    // A fixed seed repeats the same sequence on every run, so a failing step can be reproduced.
    rux::platform::Random random(99);
    for (int step = 0; step < 4000; ++step) {
        TestUser& user = *users[random.next() % 3];
        switch (random.next() % 8) {
            case 0:
            case 1:
            case 2: {
                VyVoice* voice = user.allocateVoice(0, nullptr);
                ASSERT_NE(voice, nullptr);
                voice->priority = static_cast<float>(random.next() % 50) / 10.0f;
                break;
            }
            case 3: {
                auto held = user.voices();
                if (!held.empty()) user.release(held[static_cast<size_t>(random.next()) % held.size()]);
                break;
            }
            case 4: user.process(); break;
            // A quarter of these draws set 0; the others set a limit of 0 to 39.
            case 5: user.setMaxVoices(random.next() % 4 == 0 ? 0 : random.next() % 40); break;
            case 6: pool->limitVoicesForCpuLoad(random.next() % 3 == 0, random.next() % 2 == 0, 512); break;
            // Gives 32 to 1031, so the values above 1024 also exercise the clamp.
            default: pool->setMaxPolyphony(32 + random.next() % 1000); break;
        }
        expectConsistent(*pool, {&x, &y, &z}, {&first, &second});
        // EXPECT failures do not stop the test, so the loop ends at the first step that broke the
        // lists and reports that step.
        if (HasFailure()) FAIL() << "at step " << step;
    }
}

namespace {

struct SmallVoice : VyVoice {
    float level;
    // The payload is sized so that the struct fills one pool block exactly, which the
    // static_assert below confirms.
    unsigned char payload[kPoolVoiceBytes - sizeof(VyVoice) - sizeof(float)];
};

struct LargeVoice {
    int32_t key;
    // At more than 24000 bytes the record is too big for a block, so VyVoiceStorage keeps it
    // outside the pool.
    float doubler[6000];
};

struct VirtualVoice : VyVoice {
    // This adds only a virtual function and still fails fitsInPoolVoice.
    virtual void render() {}
};

static_assert(fitsInPoolVoice<SmallVoice>);
static_assert(sizeof(SmallVoice) == static_cast<size_t>(kPoolVoiceBytes));
static_assert(!fitsInPoolVoice<LargeVoice>);
static_assert(!fitsInPoolVoice<VirtualVoice>);

} // namespace

TEST_F(VoicePool, VoiceRecordsFillTheirBlockOrLiveOutOfLine) {
    auto voices = allocate(a, 1024);
    VyVoiceStorage<LargeVoice> storage;
    for (VyVoice* voice : voices) {
        // The SmallVoice fields are used in place inside the voice's own pool block.
        SmallVoice* small = voice->as<SmallVoice>();
        small->level = 0.5f;
        // Each block is filled with the low byte of its index, so a write that spilled into a
        // neighbouring block would show up when the blocks are read back.
        std::memset(small->payload, voice->poolIndex & 0xFF, sizeof(small->payload));
        // Each voice gets its own LargeVoice record, which starts zeroed the first time it is
        // asked for.
        LargeVoice* large = storage.recordOf(voice);
        ASSERT_NE(large, nullptr);
        EXPECT_EQ(large->key, 0);  // zero-initialised
        large->key = voice->poolIndex;
        for (float& sample : large->doubler) sample = static_cast<float>(voice->poolIndex);
    }
    for (VyVoice* voice : voices) {
        const int index = voice->poolIndex;
        EXPECT_EQ(voice, pool->voiceAt(index));
        EXPECT_EQ(voice->owner, &a);
        const SmallVoice* small = voice->as<SmallVoice>();
        EXPECT_EQ(small->payload[0], index & 0xFF);
        EXPECT_EQ(small->payload[sizeof(small->payload) - 1], index & 0xFF);
        const LargeVoice* large = storage.recordOf(voice);
        EXPECT_EQ(large->key, index);
        EXPECT_EQ(large->doubler[5999], static_cast<float>(index));
    }
    expectConsistent(*pool, {&a, &b}, {&patch});
    // A null voice has no record.
    EXPECT_EQ(storage.recordOf(nullptr), nullptr);
}
