// Bone 0 (the root, whose motion the sample ignores) and the turning bar.
names = ["root", "spinner"]
