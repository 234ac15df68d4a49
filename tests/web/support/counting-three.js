// three.js with its small value classes counted as they are constructed, so a test can
// show that code run every frame makes none. Loaded in place of "three" by
// counting-three-hooks.js; three's own internals keep the uncounted classes.
import * as THREE from "three";

export * from "three";

export const constructed = new Map();
export const constructions = () => [...constructed.values()].reduce((sum, n) => sum + n, 0);
export const resetConstructions = () => constructed.clear();

function counted(name, Base) {
  return class extends Base {
    constructor(...args) {
      super(...args);
      constructed.set(name, (constructed.get(name) ?? 0) + 1);
    }
  };
}

export const Vector2 = counted("Vector2", THREE.Vector2);
export const Vector3 = counted("Vector3", THREE.Vector3);
export const Vector4 = counted("Vector4", THREE.Vector4);
export const Matrix3 = counted("Matrix3", THREE.Matrix3);
export const Matrix4 = counted("Matrix4", THREE.Matrix4);
export const Quaternion = counted("Quaternion", THREE.Quaternion);
export const Euler = counted("Euler", THREE.Euler);
export const Color = counted("Color", THREE.Color);
export const Box3 = counted("Box3", THREE.Box3);
export const Sphere = counted("Sphere", THREE.Sphere);
export const Plane = counted("Plane", THREE.Plane);
export const Ray = counted("Ray", THREE.Ray);
