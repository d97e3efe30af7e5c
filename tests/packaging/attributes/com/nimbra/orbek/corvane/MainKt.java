package com.nimbra.orbek.corvane;

/**
 * Tells whether the runtime gave this unnamed module what its manifest asks
 * for: java.base/java.lang opened (deep reflection into String),
 * java.base/jdk.internal.misc exported (a public method of an internal
 * class), and native access (System.loadLibrary, which from release 24 on
 * warns on standard error without it).
 */
public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) throws Exception {
        boolean opened;
        try {
            java.lang.reflect.Field value = String.class.getDeclaredField("value");
            value.setAccessible(true);
            opened = value.get("velmora") != null;
        } catch (RuntimeException e) {
            opened = false;
        }
        boolean exported;
        try {
            Class<?> vm = Class.forName("jdk.internal.misc.VM");
            exported = vm.getMethod("isBooted").invoke(null) != null;
        } catch (IllegalAccessException e) {
            exported = false;
        }
        System.loadLibrary("net");
        System.out.println("opened=" + opened + " exported=" + exported + " loaded=true");
    }
}
