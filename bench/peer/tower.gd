# 34 rings of 279 pieces round a pole, a bouncing ball, one directional light with shadows, a camera above
# the ball: the game's tower at level 89. Prints one line a frame for bench/game.py; quits after frames=N.
extends Spatial

const RINGS = 34
const PIECES = 279
const SPACING = 4.0
var limit = 300
var frames = 0
var ball
var camera
var vy = 0.0

func _ready():
	Engine.target_fps = 0
	for a in OS.get_cmdline_args():
		if a.begins_with("frames="):
			limit = int(a.substr(7))
	var pole = MeshInstance.new()
	var pm = CylinderMesh.new()
	pm.top_radius = 1.2
	pm.bottom_radius = 1.2
	pm.height = RINGS * SPACING
	pole.mesh = pm
	pole.translation = Vector3(0, -RINGS * SPACING / 2.0, 0)
	add_child(pole)
	var piece = CubeMesh.new()
	piece.size = Vector3(1.6, 0.4, 2.6)
	var colours = [Color(0.9, 0.3, 0.3), Color(0.3, 0.5, 0.9)]
	var materials = []
	for c in colours:
		var m = SpatialMaterial.new()
		m.albedo_color = c
		materials.append(m)
	for i in range(PIECES):
		var ring = i * RINGS / PIECES
		var per = PIECES / RINGS + 1
		var angle = (i % per) * TAU / per + ring * 0.7
		var p = MeshInstance.new()
		p.mesh = piece
		p.material_override = materials[1 if i % 7 == 0 else 0]
		p.translation = Vector3(cos(angle) * 2.6, -ring * SPACING, sin(angle) * 2.6)
		p.rotation = Vector3(0, -angle, 0)
		add_child(p)
	ball = MeshInstance.new()
	var bm = SphereMesh.new()
	bm.radius = 0.35
	bm.height = 0.7
	ball.mesh = bm
	ball.translation = Vector3(0, 3, 2.6)
	add_child(ball)
	var light = DirectionalLight.new()
	light.shadow_enabled = true
	light.rotation_degrees = Vector3(-60, 30, 0)
	add_child(light)
	camera = Camera.new()
	camera.fov = 50
	add_child(camera)
	camera.translation = Vector3(0, 6, 14)
	camera.look_at(Vector3(0, 0, 0), Vector3.UP)

func _process(delta):
	vy -= 9.8 / 60.0
	ball.translation.y += vy / 60.0
	if ball.translation.y < 0.55:
		ball.translation.y = 0.55
		vy = 6.0
	rotation.y += 0.01
	frames += 1
	print("frame ", frames, " ", OS.get_ticks_usec())
	if frames >= limit:
		get_tree().quit()
