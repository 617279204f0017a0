import pytest

TF_ONE_SLTF = "free text\n\nSLTF_Start\nNormalizedIntensity 0\nOpacity 0\nNormalizedIntensity 1\nOpacity 1\nSLTF_End\n"


def test_scene_file_route(zdl_initialised, tmp_path, capfd):
    zdl = zdl_initialised
    tf = tmp_path / "tf.txt"
    tf.write_text(TF_ONE_SLTF)
    scene = tmp_path / "scene.txt"
    scene.write_text("Camera_Begin\nanything\n")

    assert zdl.init_scene_from_scene_file(str(tmp_path / "missing.txt"), str(tf)) is False
    out, err = capfd.readouterr()
    assert out == f"Loading data with parameters: {tmp_path / 'missing.txt'}, {tf}\n"
    assert err == "Error opening file!\n"

    assert zdl.init_scene_from_scene_file(str(scene), str(tf)) is True
    out, _ = capfd.readouterr()
    assert "Start recover dataMapper from TXT..." in out
    assert zdl.rendering(1) is False  # the scene-file route never makes the module ready
    assert capfd.readouterr().out == "zendral scene is not ready for rendering!\n"


@pytest.mark.parametrize("value, error", [("abc", ValueError), ("1e999", IndexError)])
def test_bad_number_raises_and_keeps_the_module_initialised(zdl_initialised, tmp_path, capfd, value, error):
    zdl = zdl_initialised
    tf = tmp_path / "bad.txt"
    tf.write_text(f"x\n\nSLTF_Start\nNormalizedIntensity 0\nOpacity {value}\nSLTF_End\n")
    with pytest.raises(error, match="stod argument"):
        zdl.init_scene_from_dcm(str(tmp_path), datamapper=str(tf))
    capfd.readouterr()
    assert zdl.init_scene_from_scene_file(str(tmp_path / "none.txt"), str(tf)) is False
    assert capfd.readouterr().err == "Error opening file!\n"


@pytest.mark.parametrize("keywords, stdout_has, stderr", [
    ({"res": [640, 480]}, None, "Expected 'res' to be a tuple.\n"),
    ({"res": (640,)}, None, "'res' tuple must have exactly 2 elements.\n"),
    ({"res": (640, "x")}, None, "Error extracting resolution: "),
    ({"res": (4096, 100)}, "the resolusion of film should be in [128X128, 2048X2048]!\n", ""),
    ({"datamapper": "tf.TXT"}, "is not a valid datamapper file\n", ""),
    ({"renderer": "Realistic", "other": 1}, None, ""),
])
def test_dicom_keywords(zdl_initialised, tmp_path, capfd, keywords, stdout_has, stderr):
    zdl = zdl_initialised
    assert zdl.init_scene_from_dcm(str(tmp_path / "no_series"), **keywords) is False
    out, err = capfd.readouterr()
    assert err.startswith(stderr) and (stderr or err == "")
    if stdout_has:
        assert out.count(stdout_has) == 1
    # The missing folder is reported by the path check, with the appended slash.
    assert f"Directory [{tmp_path / 'no_series'}/] does not exists" in out


def test_dicom_keyword_of_wrong_type_raises(zdl_initialised, tmp_path):
    with pytest.raises(Exception):
        zdl_initialised.init_scene_from_dcm(str(tmp_path), renderer=3)
