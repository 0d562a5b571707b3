/*
 * Maintains a tree of INode objects, each keeping its parent and an ordered list of children it
 * never deletes, and resolves slash-separated paths against that tree. Construction with a parent
 * and destruction keep both sides of each link in step. Path lookup follows segments through
 * findChild and getParent.
 */
#include "framework/ruxNode.h"

#include <algorithm>

namespace rux {

Node::Node(INode* parent) {
    if (parent != nullptr) {
        parent->addChild(this);
        parent_ = parent;
    }
}

Node::~Node() {
    // Destruction unlinks this node from its parent and sets each child's parent to null, without
    // deleting the children.
    if (parent_ != nullptr) parent_->removeChild(this);
    // removeChild changes the list, so walk a copy.
    const std::vector<INode*> children = children_;
    for (INode* child : children) removeChild(child);
}

INode* Node::getParent() const { return parent_; }

void Node::setParent(INode* parent) { parent_ = parent; }

std::string Node::getName() const { return name_; }

void Node::setName(const std::string& name) { name_ = name; }

void Node::addChild(INode* child) { children_.push_back(child); }

bool Node::removeChildByName(const std::string& name) {
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        // Only the first child with this name is removed.
        if ((*it)->getName() == name) {
            (*it)->setParent(nullptr);
            children_.erase(it);
            return true;
        }
    }
    return false;
}

bool Node::removeChild(INode* child) {
    const auto it = std::find(children_.begin(), children_.end(), child);
    if (it == children_.end()) return false;
    if (child != nullptr) child->setParent(nullptr);
    children_.erase(it);
    return true;
}

bool Node::hasChild(const std::string& name) const { return findChild(name) != nullptr; }

INode* Node::findChild(const std::string& name) const {
    // An empty name matches the first child, not a child named "".
    if (name.empty()) return children_.empty() ? nullptr : children_.front();
    for (INode* child : children_) {
        if (child->getName() == name) return child;
    }
    return nullptr;
}

std::vector<INode*> Node::findChildren(const std::string& name) const {
    std::vector<INode*> found;
    collectChildren(found, name, 0);
    return found;
}

INode::IAttribute* Node::findAttribute(const std::string&) const { return nullptr; }

bool Node::hasAttribute(const std::string&) const { return false; }

void Node::collectChildren(std::vector<INode*>& out, const std::string& name, int) const {
    if (name.empty()) {
        // With an empty name, out is replaced by the whole child list rather than appended to. The
        // self-check avoids assigning the list to itself.
        if (&out != &children_) out = children_;
        return;
    }
    for (INode* child : children_) {
        if (child->getName() == name) out.push_back(child);
    }
}

bool Node::removeAllChildren() {
    const std::vector<INode*> children = children_;
    for (INode* child : children) removeChild(child);
    return true;
}

namespace {

// Follows one path segment from node; null when it cannot be followed.
INode* followSegment(INode* node, const std::string& segment) {
    if (node == nullptr) return nullptr;
    if (segment == ".") return node;
    if (segment == "..") return node->getParent();
    return node->findChild(segment);
}

} // namespace

INode* findNodeByPath(INode* root, const std::string& path) {
    INode* node = root;
    std::string segment;
    for (const char c : path) {
        if (c != '/') {
            segment.push_back(c);
            continue;
        }
        // Empty segments from leading, trailing or doubled slashes are skipped, so "/a//b/"
        // resolves like "a/b".
        if (segment.empty()) continue;
        node = followSegment(node, segment);
        if (node == nullptr) return nullptr;
        segment.clear();
    }
    if (segment.empty()) return node;
    return followSegment(node, segment);
}

INode::IAttribute* findAttributeByPath(INode* root, const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    INode* node = root;
    std::string key = path;
    if (slash != std::string::npos) {
        // Example: "a/b/gain" looks up node "a/b" and key "gain". "/gain" gives an empty node
        // path, which resolves to root.
        node = findNodeByPath(root, path.substr(0, slash));
        key = path.substr(slash + 1);
    }
    if (node == nullptr) return nullptr;
    return node->findAttribute(key);
}

std::string getNodePath(INode* root, INode* node) {
    std::string path;
    while (node != nullptr && node != root) {
        // Example: root, then a, then b gives "b/" and then "a/b/". Each name is followed by a
        // slash, and root's own name is left out. If root is not an ancestor, the walk goes on to
        // the top.
        path = node->getName() + "/" + path;
        node = node->getParent();
    }
    return path;
}

} // namespace rux
