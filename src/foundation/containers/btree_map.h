#pragma once
// An ordered map stored as a B-tree of order 20.
//
// A node holds its entries sorted in one Array and, when it is an inner node,
// one more child than entries. An insertion that brings a node to 20 entries
// splits it around the median (index 10); an erase that leaves a non-root node
// below 9 entries borrows from a sibling or merges with one. The root node is
// made at construction and stays the root for the map's whole life, so the
// tree never loses height. Every node and node array comes from the map's
// allocator; entries move between nodes by byte relocation (see Array), so
// keys and values are never copied by a split or merge. Keys are ordered by
// Less (operator< by default: strcmp order for String). Iterators stay valid
// only until the next insertion or erase. No lock: one thread at a time.
//
//   BTreeMap<String, u32> counts(allocator);
//   counts[String("a")] += 1;   for (auto& e : counts) use(e.key, e.value);

#include "foundation/containers/element_helpers.h"
#include "foundation/core/allocator.h"
#include "foundation/core/array.h"
#include "foundation/core/assert.h"
#include "foundation/core/fatal_error.h"
#include "foundation/core/types.h"

namespace torven {

template <class K>
struct OrderedLess {
    bool operator()(const K& a, const K& b) const { return a < b; }
};

template <class K, class V, class Less = OrderedLess<K>>
class BTreeMap {
public:
    static constexpr u32 order = 20;
    // A non-root node with fewer entries than this is rebalanced.
    static constexpr u32 min_entries = order / 2 - 1;

    struct Entry {
        K key;
        V value;
        explicit Entry(Allocator& allocator)
            : key(element::make_default<K>(allocator)), value(element::make_default<V>(allocator)) {}
    };

    struct Node {
        Node* parent;
        Array<Entry> entries;
        Array<Node*> children;  // empty for a leaf

        Node(Node* parent_node, Allocator& allocator)
            : parent(parent_node), entries(allocator), children(allocator) {}
        bool is_leaf() const { return children.empty(); }
    };

    // {node, index}; end() is {root, number of entries of the root}.
    class iterator {
    public:
        iterator() = default;
        iterator(Node* node, u32 index) : node_(node), index_(index) {}

        Entry& operator*() const { return node_->entries[index_]; }
        Entry* operator->() const { return &node_->entries[index_]; }
        bool operator!=(const iterator& other) const { return node_ != other.node_ || index_ != other.index_; }
        bool operator==(const iterator& other) const { return !(*this != other); }

        iterator& operator++() {
            if (node_->is_leaf()) {
                ++index_;
                if (index_ < node_->entries.size())
                    return *this;
                next();
                return *this;
            }
            node_ = leftmost_leaf(node_->children[index_ + 1]);
            index_ = 0;
            if (node_->entries.empty())
                next();
            return *this;
        }

        // The climbing step: up to the parent, at the index of the child it
        // came from, until that index names an entry or the root is passed.
        void next() {
            while (node_->parent) {
                Node* parent = node_->parent;
                index_ = child_index(parent, node_);
                node_ = parent;
                if (index_ < node_->entries.size())
                    return;
            }
            index_ = node_->entries.size();
        }

        Node* node() const { return node_; }
        u32 index() const { return index_; }

    private:
        Node* node_ = nullptr;
        u32 index_ = 0;
    };

    explicit BTreeMap(Allocator& allocator) : allocator_(&allocator) { root_ = make_node(nullptr); }

    // A copy of other's entries on other's allocator.
    BTreeMap(const BTreeMap& other) : BTreeMap(*other.allocator_) { copy_entries(other); }

    // Keeps this map's allocator.
    BTreeMap& operator=(const BTreeMap& other) {
        if (this != &other) {
            clear();
            copy_entries(other);
        }
        return *this;
    }

    ~BTreeMap() {
        clear(root_);
        allocator_->delete_object(root_);
    }

    iterator begin() const {
        iterator it(leftmost_leaf(root_), 0);
        if (it.node()->entries.empty())
            it.next();
        return it;
    }
    iterator end() const { return iterator(root_, root_->entries.size()); }

    iterator find(const K& key) const { return find(root_, key); }

    // Searches from node: the entry with key, or end().
    iterator find(Node* node, const K& key) const {
        for (;;) {
            u32 i = lower_index(node, key);
            if (i < node->entries.size() && !less_(key, node->entries[i].key))
                return iterator(node, i);
            if (node->is_leaf())
                return end();
            node = node->children[i];
        }
    }

    bool contains(const K& key) const { return find(key) != end(); }

    // The first entry whose key is not less than key, or end().
    iterator lower_bound(const K& key) const {
        iterator result = end();
        Node* node = root_;
        for (;;) {
            u32 i = lower_index(node, key);
            if (i < node->entries.size()) {
                result = iterator(node, i);
                if (!less_(key, node->entries[i].key))
                    return result;
            }
            if (node->is_leaf())
                return result;
            node = node->children[i];
        }
    }

    iterator find_or_insert(const K& key) { return find_or_insert(root_, key); }

    // The entry with key; when absent, a new entry with key and the default
    // value goes into the leaf where the search ended (splitting as needed).
    iterator find_or_insert(Node* node, const K& key) {
        for (;;) {
            u32 i = lower_index(node, key);
            if (i < node->entries.size() && !less_(key, node->entries[i].key))
                return iterator(node, i);
            if (!node->is_leaf()) {
                node = node->children[i];
                continue;
            }
            node->entries.insert(node->entries.data() + i, Entry(*allocator_));
            node->entries[i].key = key;
            ++size_;
            if (node->entries.size() < order)
                return iterator(node, i);
            split(node);
            return find(root_, key);
        }
    }

    V& operator[](const K& key) { return find_or_insert(key)->value; }

    // Sets key's value, inserting the key when absent.
    iterator insert(const K& key, const V& value) {
        iterator it = find_or_insert(key);
        it->value = value;
        return it;
    }

    // Removes the entry and returns the iterator of the one that followed it
    // (end() when it was the last); erasing end() returns end().
    iterator erase(iterator it) {
        if (it == end())
            return end();
        iterator following = it;
        ++following;
        bool has_following = following != end();
        K following_key = has_following ? following->key : element::make_default<K>(*allocator_);

        Node* node = it.node();
        u32 i = it.index();
        --size_;
        Node* leaf = node;
        if (!node->is_leaf()) {
            // The in-order successor, first entry of the leftmost leaf of
            // child i + 1, takes the erased entry's place.
            leaf = leftmost_leaf(node->children[i + 1]);
            element::swap_bytes(node->entries[i], leaf->entries[0]);
            i = 0;
        }
        remove_entry(leaf->entries, i);
        rebalance(leaf);
        return has_following ? find(root_, following_key) : end();
    }

    // Removes key when present; returns whether it was.
    bool erase(const K& key) {
        iterator it = find(key);
        if (it == end())
            return false;
        erase(it);
        return true;
    }

    // Empties the map (the root stays).
    void clear() {
        clear(root_);
        root_->entries.resize(0);
        size_ = 0;
    }

    // Destroys and frees every node below node and empties its child list.
    void clear(Node* node) {
        for (Node* child : node->children) {
            clear(child);
            allocator_->delete_object(child);
        }
        node->children.free();
    }

    u32 size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Node* root() const { return root_; }
    Allocator& allocator() const { return *allocator_; }

private:
    static Node* leftmost_leaf(Node* node) {
        while (!node->is_leaf())
            node = node->children[0];
        return node;
    }

    static u32 child_index(const Node* parent, const Node* child) {
        for (u32 c = 0; c < parent->children.size(); ++c) {
            if (parent->children[c] == child)
                return c;
        }
        TORVEN_ASSERT(false, "b-tree node missing from its parent");
        return 0;
    }

    // The index of the first entry of node whose key is not less than key.
    u32 lower_index(const Node* node, const K& key) const {
        u32 i = 0;
        u32 n = node->entries.size();
        while (i < n && less_(node->entries[i].key, key))
            ++i;
        return i;
    }

    Node* make_node(Node* parent) {
        // Allocators are treated as infallible here, as for every container.
        Node* node = allocator_->make_new<Node>(parent, *allocator_);
        if (!node)
            fatal_error("b-tree node not allocated");
        return node;
    }

    // Appends a default entry to entries and moves from's payload into it.
    void append_moved(Array<Entry>& entries, Entry& from) {
        entries.push_back(Entry(*allocator_));
        element::swap_bytes(entries.back(), from);
    }

    void insert_moved(Array<Entry>& entries, u32 index, Entry& from) {
        entries.insert(entries.data() + index, Entry(*allocator_));
        element::swap_bytes(entries[index], from);
    }

    static void remove_entry(Array<Entry>& entries, u32 index) {
        entries[index].~Entry();
        entries.erase(entries.data() + index);
    }

    // node holds order entries: the median moves up, the entries after it
    // (and their children) into a new right sibling.
    void split(Node* node) {
        constexpr u32 median = order / 2;
        Node* right = make_node(node->parent);
        for (u32 i = median + 1; i < node->entries.size(); ++i)
            append_moved(right->entries, node->entries[i]);
        if (!node->is_leaf()) {
            for (u32 i = median + 1; i < node->children.size(); ++i) {
                Node* child = node->children[i];
                child->parent = right;
                right->children.push_back(child);
            }
            node->children.resize(median + 1);
        }
        Entry middle(*allocator_);
        element::swap_bytes(middle, node->entries[median]);
        node->entries.resize(median);

        if (node == root_) {
            // The root object stays: its contents move into a new left child.
            Node* left = make_node(root_);
            element::swap_bytes(left->entries, root_->entries);
            element::swap_bytes(left->children, root_->children);
            for (Node* child : left->children)
                child->parent = left;
            right->parent = root_;
            append_moved(root_->entries, middle);
            root_->children.push_back(left);
            root_->children.push_back(right);
            return;
        }
        Node* parent = node->parent;
        u32 c = child_index(parent, node);
        insert_moved(parent->entries, c, middle);
        parent->children.insert(parent->children.data() + c + 1, right);
        if (parent->entries.size() == order)
            split(parent);
    }

    void rebalance(Node* node) {
        while (node != root_ && node->entries.size() < min_entries) {
            Node* parent = node->parent;
            u32 c = child_index(parent, node);
            Node* right = c + 1 < parent->children.size() ? parent->children[c + 1] : nullptr;
            Node* left = c > 0 ? parent->children[c - 1] : nullptr;
            if (right && right->entries.size() > min_entries) {
                append_moved(node->entries, parent->entries[c]);
                element::swap_bytes(parent->entries[c], right->entries[0]);
                remove_entry(right->entries, 0);
                if (!right->is_leaf()) {
                    Node* child = right->children[0];
                    right->children.erase(right->children.data());
                    child->parent = node;
                    node->children.push_back(child);
                }
                return;
            }
            if (left && left->entries.size() > min_entries) {
                insert_moved(node->entries, 0, parent->entries[c - 1]);
                element::swap_bytes(parent->entries[c - 1], left->entries.back());
                left->entries.pop_back();
                if (!left->is_leaf()) {
                    Node* child = left->children.back();
                    left->children.pop_back();
                    child->parent = node;
                    node->children.insert(node->children.data(), child);
                }
                return;
            }
            if (!left && !right)
                return;  // the only child of an entry-less root: nothing to merge with
            Node* into = right ? node : left;
            Node* from = right ? right : node;
            u32 separator = right ? c : c - 1;
            append_moved(into->entries, parent->entries[separator]);
            for (Entry& entry : from->entries)
                append_moved(into->entries, entry);
            for (Node* child : from->children) {
                child->parent = into;
                into->children.push_back(child);
            }
            from->children.resize(0);
            remove_entry(parent->entries, separator);
            parent->children.erase(parent->children.data() + separator + 1);
            allocator_->delete_object(from);
            node = parent;
        }
    }

    void copy_entries(const BTreeMap& other) {
        for (iterator it = other.begin(); it != other.end(); ++it)
            find_or_insert(it->key)->value = it->value;
    }

    Node* root_ = nullptr;
    u32 size_ = 0;
    [[no_unique_address]] Less less_;
    Allocator* allocator_;
};

}  // namespace torven
