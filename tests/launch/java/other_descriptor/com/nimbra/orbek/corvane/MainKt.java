package com.nimbra.orbek.corvane;

/** An entry class whose main has the usual descriptor, not the launcher's. */
public final class MainKt {
    private MainKt() {}

    public static void main(String[] arguments) {
        System.out.println("wrong main ran");
    }
}
