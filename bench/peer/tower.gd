# The game's level-89 tower as the peer engine draws it, for bench/game.py (run by hand only). Each setting
# is the game's own, so that both engines draw the same frame:
#   layout     level 89's rings from the game's tables (9 of kind 0, 8 of kind 1, 18 of kind 3, the finish):
#              12 sectors of 30 degrees a ring (inner radius 2, outer 9, 1.5 thick, 4 steps along the arc),
#              less each kind's gap, its danger sectors opposite; 15 or 18 apart, each turned by the game's
#              ranges (the turns' signs and sizes drawn from a fixed seed, not the game's draws); the column
#              (radius 2, 32 sides) down to the last ring; the ball (radius 0.6, 24 x 16) 8 above the top ring
#   surface    Lambert, no specular: colour A on faces that look up, B on the sides (mixed by the world
#              normal's height), C added as glow by its alpha; theme 8's colours (level 89), the ambient
#              the game's sky colour; the light's energy is pi, which undoes the peer's 1/pi in its Lambert
#   light      one directional light (pitched 55 down, turned 30), colour (1, 0.96, 0.88)
#   shadow     one hard (unfiltered) orthogonal 2048 x 2048 map to 70 units (project.godot, and below)
#   samples    two-sample multisampling, no HDR, no tone mapping or glow (project.godot, the environment)
#   background an unlit quad 2000 x 480 at 400 before the camera, the game's gradient in the theme's glow
#              colour, over a solid clear
#   camera     60-degree view 50 back from the column, pitched down 12, 10 above the ball's lowest point
#              so far (from the ball's start down, as the game's camera follows it)
#   motion     the ball bounces on the top ring under the game's gravity (200); the tower stands still
#              (the game's turns only on a drag)
# The game is left-handed and the peer right-handed: the scene is mirrored in z, which changes no cost.
# Prints one line a frame for bench/game.py; quits after frames=N.
extends Spatial

const PIECES = 12
const INNER = 2.0
const OUTER = 9.0
const THICKNESS = 1.5
const ARC_STEPS = 4
const START_HEIGHT = 80.0
# Level 89's ring counts by kind, the kinds' pitches, gaps, danger sectors, gap centres and turn ranges.
const COUNTS = [9, 8, 0, 18]
const PITCH = [15.0, 15.0, 17.5, 18.0]
const GAP = [3, 2, 3, 3]
const DANGER = [0, 0, 1, 2]
const GAP_CENTRE = [20.0, 20.0, 20.0, 200.0]
const TURN = [[20, 60], [60, 80], [80, 120], [90, 180]]
const BALL_RADIUS = 0.6
const BALL_START = 88.0
const GRAVITY = 200.0
const BOUNCINESS = 0.9

const SURFACE = """
shader_type spatial;
render_mode diffuse_lambert, specular_disabled, cull_back, depth_draw_opaque;
uniform vec4 colour_a : hint_color;
uniform vec4 colour_b : hint_color;
uniform vec4 colour_c : hint_color;
varying float up;
void vertex() {
	up = normalize((WORLD_MATRIX * vec4(NORMAL, 0.0)).xyz).y;
}
void fragment() {
	vec4 albedo = mix(colour_b, colour_a, clamp(up, 0.0, 1.0));
	ALBEDO = albedo.rgb;
	EMISSION = colour_c.rgb * colour_c.a;
	ROUGHNESS = 1.0;
	METALLIC = 0.0;
	SPECULAR = 0.0;
}
"""

var limit = 300
var frames = 0
var ball
var camera
var vy = 0.0


func surface(a, b, c):
	var m = ShaderMaterial.new()
	m.shader = SURFACE_SHADER
	m.set_shader_param("colour_a", a)
	m.set_shader_param("colour_b", b)
	m.set_shader_param("colour_c", c)
	return m


var SURFACE_SHADER


# A quad whose triangles face along n (the peer's front faces wind clockwise).
func quad(st, a, b, c, d, n):
	if (b - a).cross(c - a).dot(n) > 0.0:
		var t = b
		b = d
		d = t
	for v in [a, b, c, a, c, d]:
		st.add_normal(n)
		st.add_vertex(v)


# One 30-degree sector, its middle along +x, its top at y = 0.
func sector_mesh():
	var st = SurfaceTool.new()
	st.begin(Mesh.PRIMITIVE_TRIANGLES)
	var half = deg2rad(360.0 / PIECES) * 0.5
	var top = 0.0
	var bottom = -THICKNESS
	for k in range(ARC_STEPS):
		var a0 = -half + 2.0 * half * k / ARC_STEPS
		var a1 = -half + 2.0 * half * (k + 1) / ARC_STEPS
		var d0 = Vector3(cos(a0), 0, sin(a0))
		var d1 = Vector3(cos(a1), 0, sin(a1))
		var dm = Vector3(cos((a0 + a1) * 0.5), 0, sin((a0 + a1) * 0.5))
		quad(st, d0 * INNER + Vector3(0, top, 0), d0 * OUTER + Vector3(0, top, 0), d1 * OUTER + Vector3(0, top, 0), d1 * INNER + Vector3(0, top, 0), Vector3.UP)
		quad(st, d0 * INNER + Vector3(0, bottom, 0), d0 * OUTER + Vector3(0, bottom, 0), d1 * OUTER + Vector3(0, bottom, 0), d1 * INNER + Vector3(0, bottom, 0), Vector3.DOWN)
		quad(st, d0 * OUTER + Vector3(0, top, 0), d0 * OUTER + Vector3(0, bottom, 0), d1 * OUTER + Vector3(0, bottom, 0), d1 * OUTER + Vector3(0, top, 0), dm)
		quad(st, d0 * INNER + Vector3(0, top, 0), d0 * INNER + Vector3(0, bottom, 0), d1 * INNER + Vector3(0, bottom, 0), d1 * INNER + Vector3(0, top, 0), -dm)
	for a in [-half, half]:
		var d = Vector3(cos(a), 0, sin(a))
		var n = Vector3(-sin(a), 0, cos(a)) * (1.0 if a > 0 else -1.0)
		quad(st, d * INNER + Vector3(0, top, 0), d * OUTER + Vector3(0, top, 0), d * OUTER + Vector3(0, bottom, 0), d * INNER + Vector3(0, bottom, 0), n)
	return st.commit()


func ring(piece, kind, y, yaw, ring_material, danger_material):
	var step = 360.0 / PIECES
	var gap = 0 if kind < 0 else GAP[kind]
	var danger = 0 if kind < 0 else DANGER[kind]
	var centre0 = (0.0 if kind < 0 else GAP_CENTRE[kind]) - step * 0.5 * (gap - 1)
	var first_danger = gap + (PIECES - gap - danger) / 2
	for k in range(gap, PIECES):
		var p = MeshInstance.new()
		p.mesh = piece
		var is_danger = k >= first_danger and k < first_danger + danger
		p.material_override = danger_material if is_danger else ring_material
		p.translation = Vector3(0, y, 0)
		p.rotation_degrees = Vector3(0, yaw + centre0 + step * k - 90.0, 0)
		add_child(p)


func _ready():
	Engine.target_fps = 0
	for a in OS.get_cmdline_args():
		if a.begins_with("frames="):
			limit = int(a.substr(7))
	SURFACE_SHADER = Shader.new()
	SURFACE_SHADER.code = SURFACE
	# Theme 8, the one level 89 shows.
	var ring_material = surface(Color(0.95, 0.285, 0.289), Color(0.7, 0.14, 0.144), Color(0.2, 0.8, 0.796, 0.0))
	var danger_material = surface(Color(0.9, 0.869, 0.135), Color(0.6, 0.578, 0.06), Color(1.0, 0.964, 0.1, 0.25))
	var finish_material = surface(Color(0.747, 0.5, 1.0), Color(0.557, 0.32, 0.8), Color(0, 0, 0, 0))
	var column_material = surface(Color(0.828, 0.92, 0.919), Color(0.663, 0.78, 0.779), Color(0, 0, 0, 0))
	var ball_material = surface(Color(0.3, 0.68, 1.0), Color(0.24, 0.544, 0.8), Color(0, 0, 0, 0))

	var piece = sector_mesh()
	var rng = RandomNumberGenerator.new()
	rng.seed = 89
	var height = START_HEIGHT
	var yaw = -20.0
	for kind in range(4):
		for i in range(COUNTS[kind]):
			if kind >= 2:
				yaw += sign(rng.randf() - 0.5) * rng.randi_range(TURN[kind][0], TURN[kind][1])
			ring(piece, kind, height, yaw, ring_material, danger_material)
			if kind < 2:
				yaw += sign(rng.randf() - 0.5) * rng.randi_range(TURN[kind][0], TURN[kind][1])
			height -= PITCH[kind]
	yaw += sign(rng.randf() - 0.5) * rng.randi_range(90, 180)
	ring(piece, -1, height, yaw, finish_material, finish_material)

	var column = MeshInstance.new()
	var cm = CylinderMesh.new()
	cm.top_radius = INNER
	cm.bottom_radius = INNER
	cm.height = 90.0 - height
	cm.radial_segments = 32
	cm.rings = 1
	column.mesh = cm
	column.material_override = column_material
	column.translation = Vector3(0, height * 0.5 + 45.0, 0)
	add_child(column)

	ball = MeshInstance.new()
	var bm = SphereMesh.new()
	bm.radius = BALL_RADIUS
	bm.height = BALL_RADIUS * 2.0
	bm.radial_segments = 24
	bm.rings = 16
	ball.mesh = bm
	ball.material_override = ball_material
	ball.translation = Vector3(0, BALL_START, 6)
	add_child(ball)

	var light = DirectionalLight.new()
	light.light_color = Color(1.0, 0.96, 0.88)
	light.light_energy = PI
	light.light_specular = 0.0
	light.shadow_enabled = true
	light.directional_shadow_mode = DirectionalLight.SHADOW_ORTHOGONAL
	light.directional_shadow_max_distance = 70.0
	light.rotation_degrees = Vector3(-55, 30, 0)
	add_child(light)

	var env = Environment.new()
	env.background_mode = Environment.BG_COLOR
	env.background_color = Color(0.19, 0.30, 0.47)
	env.ambient_light_color = Color(0.42, 0.48, 0.62)
	env.ambient_light_energy = 1.0
	env.ambient_light_sky_contribution = 0.0
	env.tonemap_mode = Environment.TONE_MAPPER_LINEAR
	env.glow_enabled = false
	var world_env = WorldEnvironment.new()
	world_env.environment = env
	add_child(world_env)

	camera = Camera.new()
	camera.fov = 60
	camera.near = 0.3
	camera.far = 1000
	camera.translation = Vector3(0, BALL_START + 10.0, 50)
	camera.rotation_degrees = Vector3(-12, 0, 0)
	add_child(camera)
	camera.make_current()

	# The sky: the game's gradient from dusk blue at the bottom to a pale top, in the glow colour, unlit.
	var gradient = Gradient.new()
	gradient.set_color(0, Color(24 / 255.0, 36 / 255.0, 92 / 255.0))
	gradient.set_color(1, Color(204 / 255.0, 206 / 255.0, 242 / 255.0))
	var ramp = GradientTexture.new()
	ramp.gradient = gradient
	ramp.width = 128
	var sky = SpatialMaterial.new()
	sky.flags_unshaded = true
	sky.flags_do_not_receive_shadows = true
	sky.albedo_color = Color(0.2, 0.8, 0.796) * 2.0
	sky.albedo_texture = ramp
	# The ramp runs along u; the quad's v runs up the screen.
	sky.uv1_scale = Vector3(1, 1, 1)
	var quad_mesh = QuadMesh.new()
	quad_mesh.size = Vector2(480, 2000)
	var background = MeshInstance.new()
	background.mesh = quad_mesh
	background.material_override = sky
	background.cast_shadow = GeometryInstance.SHADOW_CASTING_SETTING_OFF
	background.translation = Vector3(0, 0, -400)
	background.rotation_degrees = Vector3(0, 0, 90)
	camera.add_child(background)


func _process(delta):
	vy -= GRAVITY / 60.0
	ball.translation.y += vy / 60.0
	if ball.translation.y < START_HEIGHT + BALL_RADIUS:
		ball.translation.y = START_HEIGHT + BALL_RADIUS
		vy = sqrt(2.0 * GRAVITY * (BALL_START - START_HEIGHT - BALL_RADIUS)) * (1.0 if BOUNCINESS > 0.0 else 0.0)
	camera.translation.y = min(ball.translation.y, camera.translation.y - 10.0) + 10.0
	frames += 1
	print("frame ", frames, " ", OS.get_ticks_usec())
	if frames >= limit:
		get_tree().quit()
