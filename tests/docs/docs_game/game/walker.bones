// The skeleton of game/walker: its root and its body.
names = ["root", "body"]
