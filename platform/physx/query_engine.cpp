/*
 * Answers raycasts, overlaps, convex sweeps and penetration tests against the shapes of a scene.
 * The queries run in two stages: the library's broadphase collects candidate collision objects,
 * which are turned back into shapes, then each shape is filtered and tested by itself for an exact
 * result. Between the stages the candidates are sorted by creation and stripped of duplicates, so
 * the order of results and the winner of a tie don't depend on how the broadphase walks its
 * objects. Volume queries first become a QueryVolume, which is validated before a library shape is
 * built from it. Functions that fill a vector clear it first, so refused input gives an empty
 * result.
 */
#include "physx/query_engine.h"

#include <algorithm>

#include <BulletCollision/BroadphaseCollision/btBroadphaseInterface.h>
#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include "physx/actor_impl.h"
#include "physx/bullet_math.h"
#include "physx/filtering.h"
#include "physx/object_tags.h"
#include "physx/scene_impl.h"

namespace nxi {
namespace {

// Query boxes keep almost square edges: the library rounds a box's edges by
// its margin.
constexpr btScalar query_margin = btScalar(0.001);

// Turns one broadphase object into shapes. A body contributes the whole list of its actor's solid
// shapes, even those far from the query, so callers must still test each shape by itself. An
// object with neither tag adds nothing.
void shapes_of(const btCollisionObject& o, std::vector<ShapeImpl*>& out) {
    if (ShapeImpl* s = separate_shape(o)) {
        out.push_back(s);
    } else if (ActorImpl* a = body_actor(o)) {
        out.insert(out.end(), a->solid_shapes().begin(), a->solid_shapes().end());
    }
}

void shapes_in_box(const SceneImpl& scene, const btVector3& lo, const btVector3& hi, std::vector<ShapeImpl*>& out) {
    struct Collect : btBroadphaseAabbCallback {
        std::vector<ShapeImpl*>* out;
        bool process(const btBroadphaseProxy* proxy) override {
            shapes_of(*static_cast<const btCollisionObject*>(proxy->m_clientObject), *out);
            // Returning true keeps the broadphase going; the collectors never stop early because
            // the choice between candidates is made after sorting.
            return true;
        }
    } collect;
    collect.out = &out;
    scene.world().getBroadphase()->aabbTest(lo, hi, collect);
}

// The two points must differ, since the direction between them is normalised. The broadphase's ray
// test reads the inverse direction, signs and maximum length from the callback, so they have to be
// set before rayTest.
void shapes_on_ray(const SceneImpl& scene, const btVector3& from, const btVector3& to, std::vector<ShapeImpl*>& out) {
    struct Collect : btBroadphaseRayCallback {
        std::vector<ShapeImpl*>* out;
        bool process(const btBroadphaseProxy* proxy) override {
            shapes_of(*static_cast<const btCollisionObject*>(proxy->m_clientObject), *out);
            return true;
        }
    } collect;
    collect.out = &out;
    btVector3 d = to - from;
    btVector3 dir = d.normalized();
    for (int i = 0; i < 3; ++i) {
        // A zero component gets a huge inverse instead of a division by zero. The sign then
        // selects which side of a box the ray meets first on that axis.
        collect.m_rayDirectionInverse[i] = dir[i] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / dir[i];
        collect.m_signs[i] = collect.m_rayDirectionInverse[i] < 0;
    }
    // The dot product of the unit direction with the full segment is the segment's length, which
    // limits how far the tree is searched.
    collect.m_lambda_max = dir.dot(d);
    scene.world().getBroadphase()->rayTest(from, to, collect);
}

// Distance along the ray at which it leaves the scene's bounds (grown by a
// metre), or a negative value when it never meets them.
btScalar ray_exit_distance(const SceneImpl& scene, const btVector3& origin, const btVector3& dir) {
    btVector3 lo, hi;
    scene.world().getBroadphase()->getBroadphaseAabb(lo, hi);
    // Inverted bounds contain nothing, so no ray can meet them.
    if (lo.x() > hi.x() || lo.y() > hi.y() || lo.z() > hi.z())
        return -1;
    lo -= btVector3(1, 1, 1);
    hi += btVector3(1, 1, 1);
    // Clips the ray against each axis pair of planes, keeping the latest entry and the earliest
    // exit. With x bounds of -6 to 6 after growing, an origin at x = -10 and direction +x give
    // entry 4 and exit 16. From x = 10 the exit is -4, below the starting entry of 0, so the ray
    // misses.
    btScalar t_in = 0, t_out = BT_LARGE_FLOAT;
    for (int i = 0; i < 3; ++i) {
        // A ray parallel to this axis's planes can't be divided by its component; it either stays
        // between them for its whole length or never gets there.
        if (btFabs(dir[i]) < btScalar(1e-12)) {
            if (origin[i] < lo[i] || origin[i] > hi[i])
                return -1;
            continue;
        }
        btScalar a = (lo[i] - origin[i]) / dir[i], b = (hi[i] - origin[i]) / dir[i];
        t_in = btMax(t_in, btMin(a, b));
        t_out = btMin(t_out, btMax(a, b));
    }
    return t_in <= t_out ? t_out : -1;
}

struct ShapeRayCallback : btCollisionWorld::ClosestRayResultCallback {
    using ClosestRayResultCallback::ClosestRayResultCallback;
    NxU32 face = 0;
    // The face must be recorded before the base class runs, because the base lowers
    // m_closestHitFraction to this hit's fraction and the comparison would then fail. Hits without
    // triangle information report face 0.
    btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normal_in_world) override {
        if (r.m_hitFraction < m_closestHitFraction)
            face = r.m_localShapeInfo ? NxU32(r.m_localShapeInfo->m_triangleIndex) : 0;
        return ClosestRayResultCallback::addSingleResult(r, normal_in_world);
    }
};

// The reverse of shapes_of: a shape with a collision object of its own is tested through that one,
// any other through its actor's body.
btCollisionObject* object_of(ShapeImpl& s) { return s.object() ? s.object() : s.actor().body(); }

// Signed distance between two convex shapes (negative when they overlap);
// normal points from b toward a.
bool convex_distance(const btConvexShape& a, const btTransform& ta, const btConvexShape& b, const btTransform& tb,
                     btScalar& distance, btVector3& normal) {
    btVoronoiSimplexSolver simplex;
    btGjkEpaPenetrationDepthSolver epa;
    btGjkPairDetector gjk(&a, &b, &simplex, &epa);
    btGjkPairDetector::ClosestPointInput input;
    input.m_transformA = ta;
    input.m_transformB = tb;
    btPointCollector result;
    gjk.getClosestPoints(input, result, nullptr);
    if (!result.m_hasResult)
        return false;
    distance = result.m_distance;
    normal = result.m_normalOnBInWorld;
    return true;
}

// Calls fn(triangle shape, its world transform) for the triangles of a
// concave shape near a world box.
template <typename Fn>
void for_each_triangle(const btCollisionShape& shape, const btTransform& world, const btVector3& lo,
                       const btVector3& hi, Fn fn) {
    struct Visit : btTriangleCallback {
        Fn* fn;
        const btTransform* world;
        void processTriangle(btVector3* t, int part, int index) override {
            btTriangleShape triangle(t[0], t[1], t[2]);
            // The library's default margin would give the triangle a thickness and report contact
            // before its surface is reached.
            triangle.setMargin(0);
            (*fn)(triangle, *world);
        }
    } visit;
    visit.fn = &fn;
    visit.world = &world;
    // The world box in the shape's frame.
    btTransform inverse = world.inverse();
    // Takes the bounds of the eight transformed corners, each bit of i choosing hi or lo on one
    // axis: i = 5 is hi x, lo y, hi z. For a rotated shape this box is larger than the original,
    // which may visit extra triangles but misses none.
    btVector3 local_lo(BT_LARGE_FLOAT, BT_LARGE_FLOAT, BT_LARGE_FLOAT), local_hi = -local_lo;
    for (int i = 0; i < 8; ++i) {
        btVector3 corner(i & 1 ? hi.x() : lo.x(), i & 2 ? hi.y() : lo.y(), i & 4 ? hi.z() : lo.z());
        btVector3 p = inverse * corner;
        local_lo.setMin(p);
        local_hi.setMax(p);
    }
    static_cast<const btConcaveShape&>(shape).processAllTriangles(&visit, local_lo, local_hi);
}

// The query volume as a convex shape of the library.
struct VolumeShape {
    // The shape pointer refers to a member of this same object, so a copy would still point into
    // the original. Pass it by reference and keep it alive while shape is in use.
    explicit VolumeShape(const QueryVolume& v) : pose(v.pose) {
        switch (v.kind) {
        case QueryVolume::sphere:
            sphere.setUnscaledRadius(v.radius);
            shape = &sphere;
            break;
        case QueryVolume::box:
            box = btBoxShape(v.half_extents);
            // The margin is taken out of the box's inner dimensions, so it may not exceed the
            // thinnest half extent. With half extents (1, 0.0004, 1) the margin becomes 0.0004 and
            // the inner thickness 0 rather than negative.
            box.setMargin(btMin(query_margin, v.half_extents[v.half_extents.minAxis()]));
            shape = &box;
            break;
        case QueryVolume::capsule:
            // The library wants the full distance between the cap centres, while the volume stores
            // half of it.
            capsule = btCapsuleShape(v.radius, 2 * v.half_height);
            shape = &capsule;
            break;
        }
    }
    btSphereShape sphere{1};
    btBoxShape box{btVector3(1, 1, 1)};
    btCapsuleShape capsule{1, 1};
    btConvexShape* shape = nullptr;
    btTransform pose;
};

// Exact touching, a distance of 0, counts as an overlap. Without accurate, the shape is replaced
// by its world bounding box, so a volume near the corner of a rotated box's bounds can match
// without reaching the box itself.
bool volume_touches(const VolumeShape& v, ShapeImpl& s, bool accurate) {
    btTransform world = s.world_transform();
    btScalar distance;
    btVector3 normal;
    if (!accurate) {
        btVector3 lo, hi;
        s.collision_shape()->getAabb(world, lo, hi);
        btBoxShape bounds((hi - lo) * btScalar(0.5));
        bounds.setMargin(query_margin);
        btTransform centre(btMatrix3x3::getIdentity(), (hi + lo) * btScalar(0.5));
        return convex_distance(*v.shape, v.pose, bounds, centre, distance, normal) && distance <= 0;
    }
    if (s.collision_shape()->isConvex())
        return convex_distance(*v.shape, v.pose, *static_cast<const btConvexShape*>(s.collision_shape()), world,
                               distance, normal) &&
               distance <= 0;
    if (!s.collision_shape()->isConcave())
        return false;
    btVector3 lo, hi;
    v.shape->getAabb(v.pose, lo, hi);
    bool touching = false;
    // The triangle walk can't be stopped from the callback, so once a touch is found the flag
    // skips the costly distance test for the rest.
    for_each_triangle(*s.collision_shape(), world, lo, hi, [&](const btTriangleShape& t, const btTransform& tw) {
        btScalar d;
        btVector3 n;
        if (!touching && convex_distance(*v.shape, v.pose, t, tw, d, n) && d <= 0)
            touching = true;
    });
    return touching;
}

bool finite_nonnegative(btScalar v) { return std::isfinite(v) && v >= 0; }

// Checks each field whatever the kind of volume, so the fields a kind doesn't use must hold
// finite, non-negative values too. Zero sizes are accepted.
bool valid_volume(const QueryVolume& v) {
    for (int i = 0; i < 3; ++i)
        if (!finite_nonnegative(v.half_extents[i]) || !std::isfinite(v.pose.getOrigin()[i]))
            return false;
    const btMatrix3x3& b = v.pose.getBasis();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (!std::isfinite(b[i][j]))
                return false;
    return finite_nonnegative(v.radius) && finite_nonnegative(v.half_height);
}

// Orders by the actor's serial first, then by the shape's serial within the actor.
bool by_creation(const ShapeImpl* a, const ShapeImpl* b) {
    if (a->actor().serial() != b->actor().serial())
        return a->actor().serial() < b->actor().serial();
    return a->serial() < b->serial();
}

// std::unique only drops neighbours, so the sort has to come first to bring repeated pointers
// together.
void sort_unique(std::vector<ShapeImpl*>& shapes) {
    std::sort(shapes.begin(), shapes.end(), by_creation);
    shapes.erase(std::unique(shapes.begin(), shapes.end()), shapes.end());
}

} // namespace

// Copies the mask, so the caller's pointer is not needed after this returns. A null mask leaves
// has_mask unset and the mask test is skipped.
QueryFilter make_query_filter(NxShapesType types, NxU32 groups, const NxGroupsMask* mask) {
    QueryFilter f;
    f.shape_types = types;
    f.groups = groups;
    if (mask) {
        f.has_mask = true;
        f.mask = *mask;
    }
    return f;
}

bool query_accepts(const SceneImpl& scene, const ShapeImpl& shape, const QueryFilter& filter, bool for_raycast) {
    NxU32 flags = shape.flags();
    if (flags & NX_SF_DISABLE_SCENE_QUERIES)
        return false;
    if (for_raycast && ((flags & NX_SF_DISABLE_RAYCASTING) || shape.is_trigger()))
        return false;
    NxU32 kind = shape.actor().isDynamic() ? NX_DYNAMIC_SHAPES : NX_STATIC_SHAPES;
    if (!(filter.shape_types & kind))
        return false;
    // The check against 32 keeps the shift within the word's width; a shape with a higher group is
    // not tested against the active groups. Group 3 needs bit value 8 in filter.groups.
    if (shape.getGroup() < 32 && !(filter.groups & (1u << shape.getGroup())))
        return false;
    return !filter.has_mask || filter_pass(scene.filter(), shape.mask(), filter.mask);
}

// Leaves hit untouched on a miss. The shape is tested alone with its own world pose, so the other
// shapes of its body can't hide it.
bool raycast_shape(ShapeImpl& shape, const btVector3& from, const btVector3& to, RayHit& hit) {
    btTransform tf(btMatrix3x3::getIdentity(), from), tt(btMatrix3x3::getIdentity(), to);
    ShapeRayCallback callback(from, to);
    btCollisionWorld::rayTestSingle(tf, tt, object_of(shape), shape.collision_shape(), shape.world_transform(),
                                    callback);
    if (!callback.hasHit())
        return false;
    hit.shape = &shape;
    hit.point = callback.m_hitPointWorld;
    hit.normal = callback.m_hitNormalWorld.length2() > 0 ? callback.m_hitNormalWorld.normalized() : btVector3(0, 0, 0);
    // The library reports a fraction of the segment: 0.25 on a segment of length 20 is a distance
    // of 5.
    hit.distance = callback.m_closestHitFraction * (to - from).length();
    hit.face = callback.face;
    return true;
}

void raycast(const SceneImpl& scene, const NxRay& ray, NxReal max_distance, const QueryFilter& filter, RayMode mode,
             std::vector<RayHit>& hits) {
    hits.clear();
    // Writing the test as a negated comparison refuses a NaN distance as well as zero and negative
    // ones.
    if (!ray.orig.isFinite() || !ray.dir.isFinite() || !(max_distance > 0))
        return;
    btVector3 origin = to_bt(ray.orig), dir = to_bt(ray.dir);
    if (dir.length2() < btScalar(1e-12))
        return;
    // Makes distances come out in world units however long the caller's direction was.
    dir.normalize();
    btScalar exit = ray_exit_distance(scene, origin, dir);
    if (exit < 0)
        return;
    // The default maximum is NX_MAX_F32, and fractions of so long a segment would have no useful
    // precision. Ending the ray where it leaves the scene's bounds keeps the segment short.
    btScalar length = btMin(btScalar(max_distance), exit);
    btVector3 to = origin + dir * length;

    std::vector<ShapeImpl*> candidates;
    shapes_on_ray(scene, origin, to, candidates);
    sort_unique(candidates);
    RayHit hit;
    for (ShapeImpl* s : candidates) {
        if (!query_accepts(scene, *s, filter, true) || !raycast_shape(*s, origin, to, hit))
            continue;
        // Returns the first accepted hit in creation order, which need not be the nearest.
        if (mode == RayMode::any) {
            hits.push_back(hit);
            return;
        }
        if (mode == RayMode::closest && !hits.empty()) {
            // The strict comparison leaves a tie with the shape created earlier: distances 7, 4, 4
            // end with the first of the two at 4.
            if (hit.distance < hits[0].distance)
                hits[0] = hit;
        } else {
            hits.push_back(hit);
        }
    }
    // The stable sort keeps creation order among hits at equal distance.
    if (mode == RayMode::all)
        std::stable_sort(hits.begin(), hits.end(),
                         [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
}

void fill_raycast_hit(const RayHit& hit, NxU32 hint_flags, NxRaycastHit& out) {
    out = NxRaycastHit();
    out.shape = hit.shape;
    out.worldImpact = to_nx(hit.point);
    out.worldNormal = to_nx(hit.normal);
    out.distance = hit.distance;
    out.faceID = out.internalFaceID = hit.face;
    out.materialIndex = hit.shape ? hit.shape->getMaterial() : 0;
    // The fields above are filled whatever the hints ask for; only the flags follow them. The UV
    // bit is masked out because u and v stay 0, so hints of 0xffffffff give 0xdf.
    out.flags = hint_flags & (NX_RAYCAST_SHAPE | NX_RAYCAST_IMPACT | NX_RAYCAST_NORMAL | NX_RAYCAST_FACE_INDEX |
                              NX_RAYCAST_DISTANCE | NX_RAYCAST_FACE_NORMAL | NX_RAYCAST_MATERIAL);
}

QueryVolume sphere_volume(const NxSphere& s) {
    QueryVolume v;
    v.kind = QueryVolume::sphere;
    v.pose.setOrigin(to_bt(s.center));
    v.radius = s.radius;
    return v;
}

// Bounds from (0, 0, 0) to (2, 4, 6) give centre and half extents (1, 2, 3). Inverted bounds give
// a negative half extent, which valid_volume refuses, so such a query finds nothing.
QueryVolume aabb_volume(const NxBounds3& b) {
    QueryVolume v;
    v.kind = QueryVolume::box;
    v.pose.setOrigin(to_bt((b.min + b.max) * 0.5f));
    v.half_extents = to_bt((b.max - b.min) * 0.5f);
    return v;
}

QueryVolume obb_volume(const NxBox& b) {
    QueryVolume v;
    v.kind = QueryVolume::box;
    v.pose = to_bt_orthonormal(NxMat34(b.rot, b.center));
    v.half_extents = to_bt(b.extents);
    return v;
}

// A segment from (0, 0, 0) to (4, 0, 0) gives centre (2, 0, 0), half height 2 and a quarter turn
// about -Z, which takes Y onto X. Equal end points have no direction, so the rotation keeps its
// default and the capsule acts as a sphere.
QueryVolume capsule_volume(const NxCapsule& c) {
    QueryVolume v;
    v.kind = QueryVolume::capsule;
    btVector3 p0 = to_bt(c.p0), p1 = to_bt(c.p1);
    btVector3 axis = p1 - p0;
    v.half_height = axis.length() * btScalar(0.5);
    v.radius = c.radius;
    v.pose.setOrigin((p0 + p1) * btScalar(0.5));
    if (v.half_height > 0) {
        // Rotate the capsule's Y axis onto the segment.
        btVector3 y(0, 1, 0), a = axis / (2 * v.half_height);
        btVector3 cross = y.cross(a);
        btScalar dot = y.dot(a);
        // When the segment lies along Y the cross product has no direction to normalise. Pointing
        // up needs no rotation; pointing down takes a half turn about X.
        if (cross.length2() < btScalar(1e-12))
            v.pose.setRotation(dot > 0 ? btQuaternion::getIdentity() : btQuaternion(btVector3(1, 0, 0), SIMD_PI));
        else
            v.pose.setRotation(btQuaternion(cross.normalized(), btAcos(btClamped(dot, btScalar(-1), btScalar(1)))));
    }
    return v;
}

void overlap(const SceneImpl& scene, const QueryVolume& volume, const QueryFilter& filter, bool accurate,
             std::vector<ShapeImpl*>& shapes) {
    shapes.clear();
    // Must come before the library shape is built, so that non-finite or negative sizes never
    // reach it.
    if (!valid_volume(volume))
        return;
    VolumeShape v(volume);
    btVector3 lo, hi;
    v.shape->getAabb(v.pose, lo, hi);
    std::vector<ShapeImpl*> candidates;
    shapes_in_box(scene, lo, hi, candidates);
    sort_unique(candidates);
    for (ShapeImpl* s : candidates)
        if (query_accepts(scene, *s, filter, false) && volume_touches(v, *s, accurate))
            shapes.push_back(s);
}

// Finds the first shape met while moving from one pose to the other. Candidates come from a box
// around both end poses. On a miss hit.fraction is 1 and the other fields of hit are left as they
// were.
bool sweep_closest(const SceneImpl& scene, const btConvexShape& cast, const btTransform& from, const btTransform& to,
                   const ShapeAccept& accept, SweepHit& hit) {
    btVector3 lo, hi, lo2, hi2;
    cast.getAabb(from, lo, hi);
    cast.getAabb(to, lo2, hi2);
    lo.setMin(lo2);
    hi.setMax(hi2);
    std::vector<ShapeImpl*> candidates;
    shapes_in_box(scene, lo, hi, candidates);
    sort_unique(candidates);
    bool found = false;
    hit.fraction = 1;
    for (ShapeImpl* s : candidates) {
        if (!accept(*s))
            continue;
        btCollisionWorld::ClosestConvexResultCallback callback(from.getOrigin(), to.getOrigin());
        btCollisionWorld::objectQuerySingle(&cast, from, to, object_of(*s), s->collision_shape(), s->world_transform(),
                                            callback, 0);
        // hit.fraction holds the best so far, so only a strictly earlier hit replaces it and a tie
        // stays with the shape created first.
        if (!callback.hasHit() || callback.m_closestHitFraction >= hit.fraction)
            continue;
        found = true;
        hit.shape = s;
        hit.fraction = callback.m_closestHitFraction;
        hit.point = callback.m_hitPointWorld;
        btVector3 n = callback.m_hitNormalWorld;
        if (n.length2() > 0)
            n.normalize();
        btVector3 centre_at_hit = from.getOrigin().lerp(to.getOrigin(), hit.fraction);
        // Makes the normal point from the hit surface toward the cast shape. With the centre at
        // (0, 2, 0), the point at (0, 1, 0) and a normal of (0, -1, 0) the dot product is -1, so
        // the normal becomes (0, 1, 0).
        if (n.dot(centre_at_hit - hit.point) < 0)
            n = -n;
        hit.normal = n;
    }
    return found;
}

// Reports at most one entry per shape, its deepest contact. Unlike overlap, a shape that merely
// touches at distance 0 is left out.
void penetrations(const SceneImpl& scene, const btConvexShape& shape, const btTransform& pose,
                  const ShapeAccept& accept, std::vector<Penetration>& out) {
    out.clear();
    btVector3 lo, hi;
    shape.getAabb(pose, lo, hi);
    std::vector<ShapeImpl*> candidates;
    shapes_in_box(scene, lo, hi, candidates);
    sort_unique(candidates);
    for (ShapeImpl* s : candidates) {
        if (!accept(*s))
            continue;
        Penetration deepest;
        deepest.shape = s;
        // Keeps the deepest of the contacts offered: triangles at depths 0.01, 0.05 and 0.02 leave
        // 0.05 and its normal. The queried shape is passed first, so the normal points away from
        // the other shape, the direction that separates them.
        auto consider = [&](const btConvexShape& other, const btTransform& other_pose) {
            btScalar d;
            btVector3 n;
            if (convex_distance(shape, pose, other, other_pose, d, n) && d < 0 && -d > deepest.depth) {
                deepest.depth = -d;
                deepest.normal = n;
            }
        };
        if (s->collision_shape()->isConvex())
            consider(*static_cast<const btConvexShape*>(s->collision_shape()), s->world_transform());
        else if (s->collision_shape()->isConcave())
            for_each_triangle(*s->collision_shape(), s->world_transform(), lo, hi,
                              [&](const btTriangleShape& t, const btTransform& tw) { consider(t, tw); });
        if (deepest.depth > 0)
            out.push_back(deepest);
    }
}

} // namespace nxi
