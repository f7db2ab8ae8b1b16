// animation/arm.bones
// The nodes the animations move, in bone order; bone 0 is the root.
names = ["root", "lower", "upper"]
