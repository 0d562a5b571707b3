#pragma once
// Named tree nodes: the object model that makes DSP modules, controllers and
// the host adapter addressable by '/'-separated paths.
//
// A node owns neither its children nor its parent; destroying a node only
// detaches it from both sides. Nothing here locks: a tree is built and changed
// on one thread at a time.

#include <string>
#include <vector>

namespace rux {

// Common empty base of nodes, attributes and interface components.
class IObject {};

class INode : public IObject {
public:
    // Something addressable as the last segment of a node path (a parameter
    // key of a DSP module, a GUI action).
    class IAttribute : public IObject {
    public:
        virtual ~IAttribute() = default;
    };

    virtual ~INode() = default;
    virtual INode* getParent() const = 0;
    virtual void setParent(INode* parent) = 0;
    virtual std::string getName() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void addChild(INode* child) = 0;
    virtual bool removeChildByName(const std::string& name) = 0;
    virtual bool removeChild(INode* child) = 0;
    virtual bool hasChild(const std::string& name) const = 0;
    virtual INode* findChild(const std::string& name) const = 0;
    virtual std::vector<INode*> findChildren(const std::string& name) const = 0;
    virtual IAttribute* findAttribute(const std::string& key) const = 0;
    virtual bool hasAttribute(const std::string& key) const = 0;
};

class Node : public INode {
public:
    // Enters itself in parent's child list (parent may be null).
    explicit Node(INode* parent = nullptr);
    // Detaches from the parent and from every child; destroys nothing else.
    ~Node() override;

    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    INode* getParent() const override;
    // Stores the pointer only; the parent's child list is not touched.
    void setParent(INode* parent) override;
    std::string getName() const override;
    void setName(const std::string& name) override;
    // Appends to the child list; does not set the child's parent.
    void addChild(INode* child) override;
    bool removeChildByName(const std::string& name) override;
    bool removeChild(INode* child) override;
    bool hasChild(const std::string& name) const override;
    INode* findChild(const std::string& name) const override;
    std::vector<INode*> findChildren(const std::string& name) const override;
    // A plain node has no attributes.
    IAttribute* findAttribute(const std::string& key) const override;
    bool hasAttribute(const std::string& key) const override;

    // Non-empty name: appends the children of that name to out, in child
    // order. Empty name: out becomes the whole child list. The int is unused.
    virtual void collectChildren(std::vector<INode*>& out, const std::string& name, int unused) const;
    virtual bool removeAllChildren();

private:
    std::vector<INode*> children_;
    INode* parent_ = nullptr;
    std::string name_;
};

// Resolves a '/'-separated path from root: "." stays, ".." goes to the parent,
// empty segments are skipped, anything else is a child name. Null when a
// segment cannot be followed.
INode* findNodeByPath(INode* root, const std::string& path);

// The text after the last '/' is an attribute key of the node named by the
// text before it (the root itself when the path has no '/').
INode::IAttribute* findAttributeByPath(INode* root, const std::string& path);

// Names from below root down to node, each followed by '/'; empty for the
// root itself.
std::string getNodePath(INode* root, INode* node);

} // namespace rux
