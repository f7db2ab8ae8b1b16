// Bone 0 (the root) and the bone the animations move.
names = ["root", "slider"]
