"""The module's public names, in the order the module registers them.

Each group registers its classes, then its functions, and the groups follow
one another; a new group appends its entry to GROUPS.
"""

GROUPS = [
    ("2d",
     ["ActiveNematicParams", "QField2D", "ScalarField2D", "VelocityField2D", "SnapStats", "BechStats",
      "DefectInfo"],
     ["run_dry_active_nematic", "run_active_nematic_hydro", "run_bech", "stokes_solve", "k0_convolution",
      "scan_defects", "ch_step_etd"]),
    ("3d",
     ["ActiveNematicParams3D", "QField3D", "VelocityField3D", "ScalarField3D", "SnapStats3D", "BechStats3D",
      "DisclinationLine", "DisclinationCurve", "DisclinationEvent"],
     ["run_dry_active_nematic_3d", "run_bech_3d", "curves_to_vtk"]),
    ("braid",
     ["BraidWord"],
     ["braid_detect_defects", "braid_detect_defects_winding", "braid_word_from_frames",
      "braid_topological_entropy"]),
    ("mesh",
     ["PlaneCurve", "ConfinedMesh"],
     ["confined_mesh"]),
    # Added on its own, after the groups.
    ("confined run",
     ["ConfinedRun"],
     []),
]

CLASSES = [name for _, classes, _ in GROUPS for name in classes]
PUBLIC_NAMES = [name for _, classes, functions in GROUPS for name in classes + functions]

# Classes whose objects come only from factories and library calls, in
# registration order; calling the class itself is refused.
NO_CONSTRUCTOR = ["QField2D", "ScalarField2D", "VelocityField2D", "SnapStats", "BechStats", "DefectInfo",
                  "QField3D", "VelocityField3D", "ScalarField3D", "SnapStats3D", "BechStats3D", "DisclinationLine",
                  "DisclinationCurve", "DisclinationEvent",
                  "PlaneCurve", "ConfinedMesh"]
