#pragma once
// Geometric queries against a scene's shapes, shape by shape: raycasts,
// overlaps of a query volume (exact, or against the shapes' bounding boxes),
// and the sweeps and penetration tests of character controllers. Candidates
// come from the broad phase; every candidate shape is filtered and tested on
// its own, so compound actors answer per shape. Internal; main thread.
//
//   std::vector<nxi::RayHit> hits;
//   nxi::raycast(scene, ray, 100, filter, nxi::RayMode::closest, hits);

#include <functional>
#include <vector>

#include <LinearMath/btTransform.h>

#include "physx/nx_scene.h"

class btConvexShape;

namespace nxi {

class SceneImpl;
class ShapeImpl;

struct QueryFilter {
    NxU32 shape_types = NX_ALL_SHAPES;
    NxU32 groups = 0xffffffff;
    bool has_mask = false;
    NxGroupsMask mask;
};

QueryFilter make_query_filter(NxShapesType types, NxU32 groups, const NxGroupsMask* mask);

// Filter, actor-kind, group and disable-flag rules of nx_scene_query.h.
bool query_accepts(const SceneImpl& scene, const ShapeImpl& shape, const QueryFilter& filter, bool raycast);

struct RayHit {
    ShapeImpl* shape = nullptr;
    btVector3 point{0, 0, 0};
    btVector3 normal{0, 0, 0};
    btScalar distance = 0;
    NxU32 face = 0;
};

enum class RayMode { any, closest, all };

// any: at most one hit (whichever is found first); closest: at most one;
// all: one hit per shape, nearest first. The ray direction must be unit
// length; maxDist is clipped to the scene's extent.
void raycast(const SceneImpl& scene, const NxRay& ray, NxReal max_distance, const QueryFilter& filter, RayMode mode,
             std::vector<RayHit>& hits);
void fill_raycast_hit(const RayHit& hit, NxU32 hint_flags, NxRaycastHit& out);

struct QueryVolume {
    enum Kind { sphere, box, capsule } kind = sphere;
    btTransform pose = btTransform::getIdentity();
    btVector3 half_extents{0, 0, 0}; // box
    btScalar radius = 0;             // sphere, capsule
    btScalar half_height = 0;        // capsule: half the segment, along the pose's Y axis
};

QueryVolume sphere_volume(const NxSphere& sphere);
QueryVolume aabb_volume(const NxBounds3& bounds);
QueryVolume obb_volume(const NxBox& box);
QueryVolume capsule_volume(const NxCapsule& capsule);

// Shapes touching the volume, ordered by actor creation and shape order.
void overlap(const SceneImpl& scene, const QueryVolume& volume, const QueryFilter& filter, bool accurate,
             std::vector<ShapeImpl*>& shapes);

using ShapeAccept = std::function<bool(ShapeImpl&)>;

struct SweepHit {
    ShapeImpl* shape = nullptr;
    btScalar fraction = 1;
    btVector3 point{0, 0, 0};
    btVector3 normal{0, 0, 0}; // surface normal, toward the swept shape
};

// First shape met by the convex shape moving from `from` to `to`.
bool sweep_closest(const SceneImpl& scene, const btConvexShape& cast, const btTransform& from, const btTransform& to,
                   const ShapeAccept& accept, SweepHit& hit);

struct Penetration {
    ShapeImpl* shape = nullptr;
    btVector3 normal{0, 0, 0}; // pushes the convex shape out
    btScalar depth = 0;        // > 0
};

void penetrations(const SceneImpl& scene, const btConvexShape& shape, const btTransform& pose,
                  const ShapeAccept& accept, std::vector<Penetration>& out);

// Nearest surface point of one shape under a downward ray (controllers' walkability test).
bool raycast_shape(ShapeImpl& shape, const btVector3& from, const btVector3& to, RayHit& hit);

} // namespace nxi
