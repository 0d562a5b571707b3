// Node tree, node paths, interface compounds and reference counting.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/ruxInterfaceComponent.h"
#include "framework/ruxNode.h"
#include "framework/ruxRefCounted.h"

namespace {

using rux::INode;
using rux::Node;

// The tests show that constructing a Node with a parent both sets the parent and appends the node
// to the parent's child list. The caller owns the returned node.
Node* makeNode(INode* parent, const std::string& name) {
    auto* node = new Node(parent);
    node->setName(name);
    return node;
}

// A node with one attribute under the key "gain".
class AttributeNode : public Node {
public:
    explicit AttributeNode(INode* parent) : Node(parent) {}
    // Only the key "gain" resolves. The const_cast lets this const lookup hand out the member
    // through the non-const pointer the interface returns.
    IAttribute* findAttribute(const std::string& key) const override {
        return key == "gain" ? const_cast<IAttribute*>(&gain) : nullptr;
    }
    bool hasAttribute(const std::string& key) const override { return key == "gain"; }
    IAttribute gain;
};

// root ─┬─ a ── b
//       └─ c
class TreeTest : public ::testing::Test {
protected:
    // root is declared first, so it exists before a, b and c attach to it. Members are destroyed
    // in reverse order (c, b, a, then root), so every child goes before its parent.
    TreeTest() {
        root.setName("root");
        a = std::make_unique<AttributeNode>(&root);
        a->setName("a");
        b = std::unique_ptr<Node>(makeNode(a.get(), "b"));
        c = std::unique_ptr<Node>(makeNode(&root, "c"));
    }
    // root is an AttributeNode too, so a path with no node part resolves "gain" on the root
    // itself.
    AttributeNode root{nullptr};
    std::unique_ptr<AttributeNode> a;
    std::unique_ptr<Node> b, c;
};

TEST_F(TreeTest, FindNodeByPathResolvesSegments) {
    struct Case {
        const char* path;
        INode* expected;
    };
    // "." keeps the current node, and ".." moves to the parent, giving null above the root. Empty
    // segments from doubled or trailing slashes are skipped. A segment with no matching child
    // gives null at once, so "a/x/../c" fails even though climbing back would reach c.
    const Case cases[] = {
        {"", &root},
        {".", &root},
        {"./", &root},
        {"..", nullptr},
        {"../a", nullptr},
        {"a", a.get()},
        {"a/b", b.get()},
        {"./a/b", b.get()},
        {"a/./b", b.get()},
        {"a/../a/b", b.get()},
        {"a//b", b.get()},
        {"a/b/", b.get()},
        {"/a/b", b.get()},  // a leading slash is still read from the given root
        {"a/b/..", a.get()},
        {"a/b/../../c", c.get()},
        {"a/b/../../..", nullptr},
        {"x/b", nullptr},
        {"a/x", nullptr},
        {"a/x/../c", nullptr},  // a missing segment ends the walk at once
        {"A", nullptr},       // names are case-sensitive
    };
    for (const Case& tc : cases) EXPECT_EQ(rux::findNodeByPath(&root, tc.path), tc.expected) << '"' << tc.path << '"';
}

// Paths are read from whatever node is passed. From b, "../../c" climbs through a to root and down
// to c. A null start always gives null.
TEST_F(TreeTest, FindNodeByPathStartsAtTheGivenNode) {
    EXPECT_EQ(rux::findNodeByPath(b.get(), "../../c"), c.get());
    EXPECT_EQ(rux::findNodeByPath(b.get(), ""), b.get());
    EXPECT_EQ(rux::findNodeByPath(nullptr, "a"), nullptr);
}

// The part before the last slash is resolved as a node path from the root, and the part after is
// the key asked of that node. For example, "a/b/../gain" asks a for "gain", and "a/" asks a for
// the empty key, which it does not have.
TEST_F(TreeTest, FindAttributeByPathSplitsAtLastSlash) {
    struct Case {
        const char* path;
        INode::IAttribute* expected;
    };
    const Case cases[] = {
        {"gain", &root.gain},       // no slash: a key of the root
        {"/gain", &root.gain},      // only a leading slash: the root as well
        {"./gain", &root.gain},
        {"./a/gain", &a->gain},
        {"a//gain", &a->gain},
        {"a/b/../gain", &a->gain},
        {"a/other", nullptr},
        {"a/b/gain", nullptr},      // plain nodes have no attributes
        {"x/gain", nullptr},
        {"../gain", nullptr},
        {"a/", nullptr},            // empty key
    };
    for (const Case& tc : cases)
        EXPECT_EQ(rux::findAttributeByPath(&root, tc.path), tc.expected) << '"' << tc.path << '"';
}

// Names run from below the given root down to the node, each followed by a slash: b gives "a/b/"
// and the root itself gives "". Feeding the result back to findNodeByPath lands on the same node.
TEST_F(TreeTest, GetNodePathEndsEveryNameWithSlashAndRoundTrips) {
    EXPECT_EQ(rux::getNodePath(&root, b.get()), "a/b/");
    EXPECT_EQ(rux::getNodePath(&root, &root), "");
    for (INode* node : std::vector<INode*>{&root, a.get(), b.get(), c.get()})
        EXPECT_EQ(rux::findNodeByPath(&root, rux::getNodePath(&root, node)), node);
    // A node outside the root's subtree: names up to the top of its own tree.
    EXPECT_EQ(rux::getNodePath(b.get(), c.get()), "root/c/");
}

// Children keep insertion order, so a lookup by name takes the first match. removeChildByName
// detaches only that first match and clears its parent, after which the later "dup" is found. An
// empty name in findChildren returns every child.
TEST(NodeTest, DuplicateNamesUseFirstMatchInChildOrder) {
    Node parent;
    std::unique_ptr<Node> first(makeNode(&parent, "dup"));
    std::unique_ptr<Node> other(makeNode(&parent, "other"));
    std::unique_ptr<Node> second(makeNode(&parent, "dup"));

    EXPECT_EQ(parent.findChild("dup"), first.get());
    EXPECT_EQ(parent.findChildren("dup"), (std::vector<INode*>{first.get(), second.get()}));
    EXPECT_TRUE(parent.hasChild("dup"));
    EXPECT_FALSE(parent.hasChild("Dup"));

    EXPECT_TRUE(parent.removeChildByName("dup"));
    EXPECT_EQ(first->getParent(), nullptr);
    EXPECT_EQ(second->getParent(), &parent);
    EXPECT_EQ(parent.findChildren(""), (std::vector<INode*>{other.get(), second.get()}));
    EXPECT_EQ(parent.findChild("dup"), second.get());
    EXPECT_FALSE(parent.removeChildByName("missing"));
}

// The children are still owned by their unique_ptrs, so they survive the parent. They lose only
// their parent pointer and keep their names.
TEST(NodeTest, DestroyingParentDetachesChildrenWithoutDestroyingThem) {
    auto* parent = new Node;
    std::unique_ptr<Node> x(makeNode(parent, "x"));
    std::unique_ptr<Node> y(makeNode(parent, "y"));
    ASSERT_EQ(x->getParent(), parent);
    delete parent;
    EXPECT_EQ(x->getParent(), nullptr);
    EXPECT_EQ(y->getParent(), nullptr);
    EXPECT_EQ(x->getName(), "x");
}

// A child's destructor takes it out of its parent's list, and the remaining children keep their
// relative order.
TEST(NodeTest, DestroyingChildRemovesItAndKeepsSiblingOrder) {
    Node parent;
    std::unique_ptr<Node> x(makeNode(&parent, "x"));
    auto* y = makeNode(&parent, "y");
    std::unique_ptr<Node> z(makeNode(&parent, "z"));
    delete y;
    EXPECT_EQ(parent.findChildren(""), (std::vector<INode*>{x.get(), z.get()}));
    EXPECT_EQ(parent.findChild("y"), nullptr);
}

// addChild changes only the parent's list, and setParent only the child's pointer, so either side
// can be linked without the other. removeAllChildren, though, also cleared the parent of the child
// it removed here.
TEST(NodeTest, ChildListAndParentPointerAreKeptApart) {
    Node parent;
    Node child;
    parent.addChild(&child);  // adding does not set the parent
    EXPECT_EQ(child.getParent(), nullptr);
    EXPECT_EQ(parent.findChildren(""), std::vector<INode*>{&child});

    Node stranger;
    EXPECT_FALSE(parent.removeChild(&stranger));

    stranger.setParent(&parent);  // setting the parent does not add it
    EXPECT_EQ(parent.findChildren("").size(), 1u);
    stranger.setParent(nullptr);

    child.setParent(&parent);
    EXPECT_TRUE(parent.removeAllChildren());
    EXPECT_TRUE(parent.findChildren("").empty());
    EXPECT_EQ(child.getParent(), nullptr);
}

// With a name, matches are appended after what the vector already holds. An empty name first
// empties the vector and then fills it with all children, which is why unrelated disappears.
TEST(NodeTest, CollectChildrenAppendsByNameAndReplacesForEmptyName) {
    Node parent;
    std::unique_ptr<Node> x(makeNode(&parent, "x"));
    std::unique_ptr<Node> y(makeNode(&parent, "y"));
    Node unrelated;

    std::vector<INode*> out{&unrelated};
    parent.collectChildren(out, "y", 0);
    EXPECT_EQ(out, (std::vector<INode*>{&unrelated, y.get()}));
    parent.collectChildren(out, "", 0);
    EXPECT_EQ(out, (std::vector<INode*>{x.get(), y.get()}));
}

// --- Interface compounds ---------------------------------------------------

using rux::CInterfaceComponent;
using rux::CMappedInterfaceCompound;

// The compound's own id, 100, differs from 3, so the lookup reaches the map. A second component
// under an already mapped id is refused by both insert and add, which return null, and the first
// component stays.
TEST(InterfaceCompoundTest, InsertUnderMappedIdKeepsFirstComponent) {
    CMappedInterfaceCompound compound(100);
    CInterfaceComponent first(3), second(3);
    const int id = 3;
    EXPECT_EQ(compound.insertInterface(&first, &id), &first);
    EXPECT_EQ(compound.insertInterface(&second, &id), nullptr);
    EXPECT_EQ(compound.addInterface(&second), nullptr);
    EXPECT_EQ(compound.getInterface(&id), &first);
}

// A compound answers an id equal to its own with itself, before its map is consulted, even though
// a component was accepted under that id.
TEST(InterfaceCompoundTest, OwnIdTakesPrecedenceOverMappedComponent) {
    CMappedInterfaceCompound compound(7);
    CInterfaceComponent component(7);
    const int id = 7;
    EXPECT_EQ(compound.insertInterface(&component, &id), &component);
    EXPECT_EQ(compound.getInterface(&id), &compound);
}

// Lookup does not descend into nested compounds: outer finds inner under id 2 but not deep, which
// only inner maps. A null id pointer gives null.
TEST(InterfaceCompoundTest, LookupSearchesOnlyTheCompoundsOwnMap) {
    CMappedInterfaceCompound outer(1), inner(2);
    CInterfaceComponent deep(3);
    inner.addInterface(&deep);
    outer.addInterface(&inner);
    const int two = 2, three = 3;
    EXPECT_EQ(outer.getInterface(&two), &inner);
    EXPECT_EQ(outer.getInterface(&three), nullptr);
    EXPECT_EQ(outer.getInterface(nullptr), nullptr);
}

TEST(InterfaceCompoundTest, RemovalAndClear) {
    CMappedInterfaceCompound compound(0);
    CInterfaceComponent a(10), b(20), sameIdAsA(10);
    compound.addInterface(&a);
    compound.addInterface(&b);

    // Removal by a component uses its id only; the mapped pointer is not compared.
    EXPECT_TRUE(compound.removeInterface(&sameIdAsA));
    const int ten = 10, twenty = 20, thirty = 30;
    EXPECT_EQ(compound.getInterface(&ten), nullptr);
    EXPECT_FALSE(compound.removeInterfaceById(&thirty));
    EXPECT_FALSE(compound.removeInterface(&a));

    // clearInterfaces returns how many entries were mapped at that moment: only b here, then 0 on
    // the second call.
    EXPECT_EQ(compound.clearInterfaces(), 1);
    EXPECT_EQ(compound.getInterface(&twenty), nullptr);
    EXPECT_EQ(compound.clearInterfaces(), 0);
}

// A null component is refused and leaves the id unmapped, as the later insertion under 4 shows.
TEST(InterfaceCompoundTest, NullComponentIsNotMapped) {
    CMappedInterfaceCompound compound(0);
    CInterfaceComponent real(4);
    const int id = 4;
    EXPECT_EQ(compound.insertInterface(nullptr, &id), nullptr);
    EXPECT_EQ(compound.addInterface(nullptr), nullptr);
    EXPECT_EQ(compound.insertInterface(&real, &id), &real);  // the id stayed free
}

// A plain component has no map. It answers only its own id, refuses additions and removals, and
// follows setInterfaceId at once.
TEST(InterfaceComponentTest, PlainComponentAnswersOnlyItsOwnId) {
    CInterfaceComponent component(5), other(6);
    const int five = 5, six = 6;
    EXPECT_EQ(component.getInterface(&five), &component);
    EXPECT_EQ(component.getInterface(&six), nullptr);
    EXPECT_EQ(component.addInterface(&other), nullptr);
    EXPECT_FALSE(component.removeInterfaceById(&five));
    component.setInterfaceId(6);
    EXPECT_EQ(component.getInterface(&six), &component);
}

// isTopLevel is false only while the owner is some other object; owning itself counts as top
// level. The owner is independent of map membership, since neither addInterface nor
// removeInterface changes it.
TEST(InterfaceComponentTest, TopLevelUnlessOwnedByAnother) {
    CMappedInterfaceCompound compound(0);
    CInterfaceComponent component(1);
    compound.addInterface(&component);
    EXPECT_TRUE(component.isTopLevel());  // insertion does not set the owner
    component.setOwner(&compound);
    EXPECT_FALSE(component.isTopLevel());
    component.setOwner(&component);
    EXPECT_TRUE(component.isTopLevel());
    compound.removeInterface(&component);
    component.setOwner(&compound);
    EXPECT_FALSE(component.isTopLevel());  // removal does not clear it either
}

// --- Reference counting ----------------------------------------------------

class Counted : public rux::refcounted {
public:
    // The counter lives outside the object, so the test can still read it after the object deletes
    // itself.
    explicit Counted(int* destroyed) : destroyed_(destroyed) {}
    ~Counted() override { ++*destroyed_; }

private:
    int* destroyed_;
};

// addRef and release return the count as it was before the call. Two addRefs return 0 and 1;
// release from 2 returns 2 and keeps the object; release from 1 returns 1 and deletes it.
TEST(RefCountedTest, CountsAndDeletesAtLastRelease) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->addRef(), 0);
    EXPECT_EQ(object->addRef(), 1);
    EXPECT_EQ(object->release(), 2);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(destroyed, 1);
}

// A fresh object has count 0. Releasing it returns 0 without deleting and leaves -1, so two
// addRefs are needed to reach 1 before one release deletes it.
TEST(RefCountedTest, ReleaseAtZeroLeavesObjectAliveWithCountMinusOne) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->addRef(), -1);  // the count was -1
    EXPECT_EQ(object->addRef(), 0);
    EXPECT_EQ(object->release(), 1);  // back from 1 to 0: deleted
    EXPECT_EQ(destroyed, 1);
}

// The copy does not take original's count of 2 or its weak block. It starts at 0, and its deletion
// marks only its own weak holders dead, while original's weak holder still sees original alive.
TEST(RefCountedTest, CopyStartsWithItsOwnCountAndBlock) {
    int destroyed = 0;
    Counted original(&destroyed);
    original.addRef();
    original.addRef();
    auto* copy = new Counted(original);
    rux::refcounted_weak weakCopy(copy);
    EXPECT_EQ(copy->addRef(), 0);
    EXPECT_EQ(copy->release(), 1);
    EXPECT_FALSE(weakCopy.isAlive());
    EXPECT_EQ(destroyed, 1);
    rux::refcounted_weak weakOriginal(&original);
    EXPECT_TRUE(weakOriginal.isAlive());
}

// Weak holders built, copied or assigned from one another all refer to the same object. Once the
// last release destroys it, each reports not alive and get returns null.
TEST(RefCountedTest, WeakHolderSeesDestructionAndOutlivesObject) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    object->addRef();
    rux::refcounted_weak weak(object);
    rux::refcounted_weak copy = weak;
    rux::refcounted_weak assigned;
    EXPECT_FALSE(assigned.isAlive());
    assigned = copy;
    EXPECT_EQ(weak.get(), object);
    EXPECT_TRUE(assigned.isAlive());

    object->release();
    ASSERT_EQ(destroyed, 1);
    EXPECT_FALSE(weak.isAlive());
    EXPECT_FALSE(copy.isAlive());
    EXPECT_EQ(assigned.get(), nullptr);
    // The block is freed by the last weak holder (checked by the sanitizer build).
}

// The main thread holds one reference, and each worker's release follows its own addRef, so the
// count never drops to 0 during the loops. Only the final release, returning 1, deletes the
// object, exactly once.
TEST(RefCountedTest, ConcurrentAddRefAndReleaseDeleteExactlyOnce) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    object->addRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                object->addRef();
                object->release();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(destroyed, 1);
}

} // namespace
