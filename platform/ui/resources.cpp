// The process's resources: every compiled-in script, looked up by name
// regardless of case.
#include "platform/ui/resources.h"

#include <cstdio>
#include <deque>
#include <mutex>
#include <string_view>

namespace ui {

namespace {

// Holds the parsed scripts for the whole process and answers lookups by name. Registration parses
// a script, checks its dialogs and menus against the sets already stored, and appends it whole or
// not at all. The finders return pointers into the stored sets; these stay valid because a deque's
// push_back moves no existing element and no set is removed. One mutex guards the sets.
struct Registry {
    std::mutex lock;
    std::deque<ResourceSet> sets;
};

// Scripts register from static initialisers, so the registry is made on first use.
Registry& registry()
{
    static auto* instance = new Registry;
    return *instance;
}

bool sameResourceName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// `member` picks the vector to search; sets are tried in the order they were registered. The
// caller must hold the lock, since the mutex is not recursive and taking it here would deadlock.
template <class Item, class Member>
const Item* findIn(Member member, const std::string& name)
{
    for (const ResourceSet& set : registry().sets)
        for (const Item& item : set.*member)
            if (sameResourceName(item.name, name))
                return &item;
    return nullptr;
}

}

std::string resourceName(LPCSTR name)
{
    if (!name)
        return {};
    // An integer packed into the pointer must never be read as a string: resource 101 becomes
    // "#101".
    if (IS_INTRESOURCE(name))
        return "#" + std::to_string(reinterpret_cast<uintptr_t>(name));
    return name;
}

bool registerResourceScript(const char* origin, const char* text)
{
    ResourceSet set;
    std::string error;
    if (!parseResourceScript(text ? text : "", &set, &error)) {
        fprintf(stderr, "%s: %s\n", origin, error.c_str());
        return false;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    // Both checks run before the push, so a refused script leaves nothing behind.
    for (const DialogTemplate& d : set.dialogs)
        if (findIn<DialogTemplate>(&ResourceSet::dialogs, d.name)) {
            fprintf(stderr, "%s: dialog %s is defined twice\n", origin, d.name.c_str());
            return false;
        }
    for (const MenuTemplate& m : set.menus)
        if (findIn<MenuTemplate>(&ResourceSet::menus, m.name)) {
            fprintf(stderr, "%s: menu %s is defined twice\n", origin, m.name.c_str());
            return false;
        }
    r.sets.push_back(std::move(set));
    return true;
}

const DialogTemplate* findDialogTemplate(LPCSTR name)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    return findIn<DialogTemplate>(&ResourceSet::dialogs, resourceName(name));
}

const MenuTemplate* findMenuTemplate(LPCSTR name)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    return findIn<MenuTemplate>(&ResourceSet::menus, resourceName(name));
}

const PictureTemplate* findPicture(LPCSTR name, bool icon)
{
    std::lock_guard<std::mutex> hold(registry().lock);
    std::string wanted = resourceName(name);
    // The kind is matched too, so an icon and a bitmap may share a name.
    for (const ResourceSet& set : registry().sets)
        for (const PictureTemplate& picture : set.pictures)
            if (picture.icon == icon && sameResourceName(picture.name, wanted))
                return &picture;
    return nullptr;
}

}
